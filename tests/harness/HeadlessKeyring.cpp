#include "harness/HeadlessKeyring.h"

#include <gio/gio.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace sendora::harness {
namespace {

constexpr auto kSecretsBusName = "org.freedesktop.secrets";
constexpr auto kServicePath = "/org/freedesktop/secrets";
constexpr auto kServiceInterface = "org.freedesktop.Secret.Service";
constexpr auto kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr auto kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr auto kNoObject = "/";
// The keyring's prompter, which the bus starts for the first prompt shown.
constexpr auto kPrompter = "org.gnome.keyring.SystemPrompter";
constexpr auto kBusLog = "bus.log";
constexpr auto kKeyringLog = "keyring.log";
constexpr auto kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY"};
constexpr int kPatienceMs = 30'000;
constexpr int kPollMs = 50;
constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// One call on the bus at `address`; its reply, none when it failed. It
// never has the bus start a keyring: the one of the object is the only one.
GVariant* call(const QString& address, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
  GError* error = nullptr;
  const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(address.toUtf8().constData(), flags, nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, kSecretsBusName, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kPatienceMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// The object path the reply holds first; empty when there is no reply.
QString pathIn(GVariant* reply) {
  if (reply == nullptr) return {};
  const char* path = nullptr;
  g_variant_get_child(reply, 0, "&o", &path);
  const QString text = QString::fromUtf8(path);
  g_variant_unref(reply);
  return text;
}

QString defaultCollection(const QString& address) {
  return pathIn(call(address, kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default")));
}

void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(kPatienceMs)) {
    process.kill();
    process.waitForFinished();
  }
}

}  // namespace

HeadlessKeyring::HeadlessKeyring(Collection collection) { ready_ = start(collection); }

HeadlessKeyring::~HeadlessKeyring() {
  stop(keyring_);
  stop(bus_);
}

QProcessEnvironment HeadlessKeyring::environmentFor(QProcessEnvironment environment) const {
  for (const char* variable : kDisplayVariables) environment.remove(variable);
  environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
  return environment;
}

bool HeadlessKeyring::start(Collection collection) {
  const QDir home(folder_.path());
  if (!folder_.isValid() || !home.mkdir("runtime") || !QFile::setPermissions(home.filePath("runtime"), kOwnerOnly)) {
    return false;
  }
  QProcessEnvironment environment = environmentFor(QProcessEnvironment::systemEnvironment());
  environment.remove("DBUS_SESSION_BUS_ADDRESS");
  environment.insert("HOME", home.path());
  environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
  environment.insert("XDG_DATA_HOME", home.filePath("data"));
  bus_.setProcessEnvironment(environment);
  bus_.setStandardErrorFile(home.filePath(kBusLog));
  bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                             "--address=unix:path=" + home.filePath("bus")});
  if (!bus_.waitForReadyRead(kPatienceMs)) return false;
  address_ = QString::fromUtf8(bus_.readLine()).trimmed();

  environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
  keyring_.setProcessEnvironment(environment);
  keyring_.setProcessChannelMode(QProcess::MergedChannels);
  keyring_.setStandardOutputFile(home.filePath(kKeyringLog));
  QStringList arguments{"--foreground", "--components=secrets"};
  // Unlocked with a password at start, the daemon makes the default collection.
  if (collection == Collection::locked) arguments << "--unlock";
  keyring_.start("gnome-keyring-daemon", arguments);
  if (!keyring_.waitForStarted(kPatienceMs)) return false;
  // The password only protects a keyring that lives and dies with the object.
  if (collection == Collection::locked) {
    keyring_.write("headless-keyring-password");
    keyring_.waitForBytesWritten(kPatienceMs);
  }
  keyring_.closeWriteChannel();

  const QDeadlineTimer deadline(kPatienceMs);
  const auto made = [&] {
    const QString path = defaultCollection(address_);
    return !path.isEmpty() && path != kNoObject;
  };
  const auto answers = [&] { return !defaultCollection(address_).isEmpty(); };
  while (!deadline.hasExpired() && !(collection == Collection::locked ? made() : answers())) {
    QThread::msleep(kPollMs);
  }
  if (collection == Collection::locked) return made() && lockDefaultCollection();
  return answers() && !defaultCollectionLocked().has_value();
}

bool HeadlessKeyring::lockDefaultCollection() const {
  const QByteArray path = defaultCollection(address_).toUtf8();
  const char* paths[] = {path.constData(), nullptr};
  GVariant* reply = call(address_, kServicePath, kServiceInterface, "Lock", g_variant_new("(^ao)", paths));
  if (reply != nullptr) g_variant_unref(reply);
  return defaultCollectionLocked().value_or(false);
}

std::optional<bool> HeadlessKeyring::defaultCollectionLocked() const {
  const QString path = defaultCollection(address_);
  if (path.isEmpty() || path == kNoObject) return std::nullopt;
  GVariant* reply = call(address_, path.toUtf8().constData(), kPropertiesInterface, "Get",
                         g_variant_new("(ss)", kCollectionInterface, "Locked"));
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

bool HeadlessKeyring::promptAsked() const {
  QFile log(QDir(folder_.path()).filePath(kBusLog));
  return log.open(QIODevice::ReadOnly) && log.readAll().contains(kPrompter);
}

QList<pid_t> HeadlessKeyring::processes() const {
  return {static_cast<pid_t>(bus_.processId()), static_cast<pid_t>(keyring_.processId())};
}

}  // namespace sendora::harness
