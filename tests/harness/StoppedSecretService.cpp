/*
 * Looks up the process that owns the Secret Service's bus name, freezes it with SIGSTOP and wakes
 * it with SIGCONT on request or at destruction. The pid is the only state, and 0 means that
 * nothing is held.
 */
#include "harness/StoppedSecretService.h"

#include <gio/gio.h>
#include <signal.h>

namespace sendora::harness {
namespace {

constexpr auto kSecretsBusName = "org.freedesktop.secrets";

// The process that owns the Secret Service's name on the session bus; 0 when none does.
pid_t providerPid() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return 0;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_error_free(error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

}  // namespace

StoppedSecretService::StoppedSecretService() : pid_(providerPid()) {
  // The check also keeps 0 away from kill(), which would signal this process's own group. A
  // refused signal leaves 0, so isStopped() is false.
  if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
}

StoppedSecretService::~StoppedSecretService() { resume(); }

void StoppedSecretService::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  // Cleared so that the destructor, after an explicit resume(), sends no second signal.
  pid_ = 0;
}

}  // namespace sendora::harness
