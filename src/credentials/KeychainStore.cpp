/*
 * Keeps the device credentials of one server origin as a keychain item, found by two attributes:
 * the agent's identifier and the origin's text. Each operation that reaches the Secret Service
 * makes its own SecretServiceCalls with a time limit and hands it a lambda that opens a session
 * and works through it. No session outlives its operation. The blocking and the concurrent forms
 * share the same helpers and differ in whether the caller waits in run() or suspends in
 * runConcurrently().
 */
#include "credentials/KeychainStore.h"

#include <QString>
#include <algorithm>
#include <iterator>
#include <memory>

#include "credentials/KeychainError.h"
#include "credentials/SecretServiceSession.h"
#include "support/AgentIdentity.h"

namespace sendora {
namespace {

constexpr auto kService = kAgentIdentifier;
constexpr auto kServiceAttribute = "service";
constexpr auto kAccountAttribute = "account";
// Shown by keyring managers; names the origin only, never anything secret.
constexpr auto kItemLabel = "Sendora device credentials (%1)";
constexpr auto kDescription = "Secret Service";
// Where an X11 or a Wayland display is, a keyring's prompt can be shown.
constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY"};

// Built once, on first use. The zeroed attributes after the second end the list for libsecret.
// With SECRET_SCHEMA_NONE the schema's name is matched too, so changing kService would hide items
// already stored.
const SecretSchema& schema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = kService;
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Borrows `account`, which must outlive the table.
Attributes attributesFor(const QByteArray& account) {
  // Made without destroy functions: the table frees neither keys nor values, and the casts only
  // satisfy GLib's signature.
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>(kServiceAttribute), const_cast<char*>(kService));
  g_hash_table_insert(attributes.get(), const_cast<char*>(kAccountAttribute), const_cast<char*>(account.constData()));
  return attributes;
}

// The stored form of the item of `account`, none when there is none. Runs on
// the operation's own thread.
std::optional<QByteArray> storedForm(SecretServiceCalls& calls, const QByteArray& account, bool prompts) {
  const Attributes attributes = attributesFor(account);
  const auto items = SecretServiceSession::open(calls, prompts).search(schema(), attributes.get(), true);
  if (items.empty()) return std::nullopt;
  // Several items may match; the first is enough, because save() gives them all the same secret.
  return SecretServiceSession::secret(items.front().get());
}

// Throws where a save would fail for want of a prompt nobody can answer.
// Runs on the operation's own thread.
void requireSavable(SecretServiceCalls& calls, bool prompts) {
  SecretServiceSession::open(calls, prompts).requireSavable();
}

// Absence stays absence, but bytes that do not decode throw DecodingError rather than pass for
// nothing stored.
std::optional<DeviceCredentials> decoded(const std::optional<QByteArray>& stored) {
  if (!stored) return std::nullopt;
  return DeviceCredentials::fromStoredForm(*stored);
}

}  // namespace

// The account is made from the member, as the parameter has been moved from by then, so server_
// must be declared before account_.
KeychainStore::KeychainStore(QUrl server, std::chrono::milliseconds callLimit, bool prompts)
    : server_(std::move(server)),
      account_(server_.toString(QUrl::FullyEncoded).toUtf8()),
      callLimit_(callLimit),
      prompts_(prompts) {}

// A variable that is set but empty counts as missing: DISPLAY="" with WAYLAND_DISPLAY="wayland-0"
// gives true, both empty gives false.
bool KeychainStore::promptsCanBeAnswered() {
  return std::any_of(std::begin(kDisplayVariables), std::end(kDisplayVariables),
                     [](const char* variable) { return !qEnvironmentVariableIsEmpty(variable); });
}

bool KeychainStore::answers(std::chrono::milliseconds callLimit) {
  bool answered = false;
  SecretServiceCalls(callLimit).run(
      [&](SecretServiceCalls& calls) { answered = SecretServiceSession::answers(calls); });
  return answered;
}

std::optional<DeviceCredentials> KeychainStore::load() {
  std::optional<QByteArray> stored;
  SecretServiceCalls(callLimit_).run([&](SecretServiceCalls& calls) {
    stored = storedForm(calls, account_, prompts_);
  });
  return decoded(stored);
}

QCoro::Task<std::optional<DeviceCredentials>> KeychainStore::loadConcurrently(std::stop_token stop) {
  std::optional<QByteArray> stored;
  // Copies the account and the prompt setting, so the lambda does not reach into the store while
  // the coroutine is suspended; only the result is a reference, into the coroutine's frame.
  const SecretServiceCalls::Operation read = [&stored, account = account_,
                                              prompts = prompts_](SecretServiceCalls& calls) {
    stored = storedForm(calls, account, prompts);
  };
  // Declared after the result and the lambda, so it is destroyed before them.
  SecretServiceCalls calls(callLimit_);
  co_await calls.runConcurrently(read, stop);
  co_return decoded(stored);
}

void KeychainStore::save(const DeviceCredentials& credentials) {
  const QByteArray data = credentials.toStoredForm();
  const QByteArray label = QString(kItemLabel).arg(QString::fromUtf8(account_)).toUtf8();
  SecretServiceCalls(callLimit_).run([&](SecretServiceCalls& calls) {
    const Attributes attributes = attributesFor(account_);
    const SecretServiceSession session = SecretServiceSession::open(calls, prompts_);
    // Comes before any change, so a refusal here leaves the stored items as they were.
    session.requireSavable();
    const auto items = session.search(schema(), attributes.get(), false);
    // Two matching items both get the new secret; with no match the loop does nothing and one item
    // is added.
    for (const auto& item : items) session.replaceSecret(item.get(), data);
    if (items.empty()) session.add(schema(), attributes.get(), label, data);
  });
}

void KeychainStore::clear() {
  SecretServiceCalls(callLimit_).run([&](SecretServiceCalls& calls) {
    const Attributes attributes = attributesFor(account_);
    const SecretServiceSession session = SecretServiceSession::open(calls, prompts_);
    // With no match nothing runs and clearing succeeds. A failure other than a missing item ends
    // the loop, leaving later items in place.
    for (const auto& item : session.search(schema(), attributes.get(), false)) {
      try {
        session.remove(item.get());
      } catch (const KeychainError& error) {
        // Gone already, which is what was asked.
        if (error.status() != KeychainError::kItemNotFound) throw;
      }
    }
  });
}

void KeychainStore::checkWritable() {
  SecretServiceCalls(callLimit_).run([prompts = prompts_](SecretServiceCalls& calls) {
    requireSavable(calls, prompts);
  });
}

QCoro::Task<void> KeychainStore::checkWritableConcurrently(std::stop_token stop) {
  // Yields no value: a plain return means savable, and AutomaticStore reads the kind of exception
  // to tell a locked keyring from other failures.
  const SecretServiceCalls::Operation check = [prompts = prompts_](SecretServiceCalls& calls) {
    requireSavable(calls, prompts);
  };
  SecretServiceCalls calls(callLimit_);
  co_await calls.runConcurrently(check, stop);
}

QString KeychainStore::description() const { return kDescription; }

}  // namespace sendora
