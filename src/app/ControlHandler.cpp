/*
 * Carries out the control requests by calling the AppDelegate and its models, and puts the outcome
 * into a JSON answer. answer() picks the case; status, link and unlink first pass through
 * untilRestored(), while show, quit and the sharing commands do not wait for it. Waiting on the
 * agent is built on nextAgentChange(): the callers test the agent's state, suspend until it
 * changes and test again. The handler holds only a reference to the delegate, which must outlive
 * every answer still running.
 */
#include "app/ControlHandler.h"

#include <QJsonArray>

#include "content/StatusReport.h"
#include "support/Completion.h"
#include "support/DesktopOpener.h"

namespace sendora {
namespace {

constexpr auto kNoWindow = "This agent runs without a window (--headless).";
constexpr auto kAlreadyLinked = "This computer is already linked as %1.";
constexpr auto kLinkEnded = "Linking ended without an approval page.";

// Disconnects when it goes, whichever way the coroutine that holds it ends.
struct ScopedConnections {
  QList<QMetaObject::Connection> connections;
  ~ScopedConnections() {
    for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
  }
};

}  // namespace

// The request and the token are taken by value because the coroutine can suspend and go on after
// the caller's own objects are gone.
QCoro::Task<QJsonObject> ControlHandler::answer(control::Request request, std::stop_token token) {
  switch (request.command) {
    case control::Command::show:
      co_return delegate_.showMainWindow() ? QJsonObject() : control::errorAnswer(kNoWindow);
    case control::Command::status:
      co_await untilRestored(token);
      co_return statusreport::toJson(delegate_.contentState());
    case control::Command::link:
      co_await untilRestored(token);
      co_return co_await link(token);
    case control::Command::unlink:
      co_await untilRestored(token);
      delegate_.agent().unlink();
      // Read after unlink(), so the answer carries the notice as it stands then, or an empty
      // string when there is none.
      co_return QJsonObject{{control::kNoticeKey, delegate_.agent().notice().value_or(QString())}};
    case control::Command::quit:
      delegate_.terminate();
      co_return QJsonObject();
    case control::Command::share:
    case control::Command::unshare:
      co_return co_await share(request, token);
  }
  co_return QJsonObject();
}

QCoro::Task<QJsonObject> ControlHandler::link(std::stop_token token) {
  AgentLoop& agent = delegate_.agent();
  if (agent.credentials()) co_return control::errorAnswer(QString(kAlreadyLinked).arg(agent.credentials()->deviceName));
  agent.link();
  while (true) {
    // The state is tested before the first wait, since link() may already have changed it and that
    // signal would be missed. The page is looked at before isLinking(), so a page that is there is
    // answered even if linking has just ended.
    if (agent.approvalPage()) co_return QJsonObject{{control::kLinkUrlKey, openedForm(*agent.approvalPage())}};
    if (!agent.isLinking()) co_return control::errorAnswer(agent.notice().value_or(kLinkEnded));
    co_await nextAgentChange(token);
  }
}

QCoro::Task<void> ControlHandler::untilRestored(std::stop_token token) {
  while (delegate_.agent().isRestoring()) co_await nextAgentChange(token);
}

// The patterns come from another process: each is checked again here.
QCoro::Task<QJsonObject> ControlHandler::share(control::Request request, std::stop_token token) {
  if (const std::optional<QString> problem = PrinterSharing::patternProblem(request.patterns)) {
    co_return control::errorAnswer(*problem);
  }
  SharingSettings& settings = delegate_.sharing();
  // Named, not a conditional in the co_await: this compiler destroys its
  // temporaries twice.
  QCoro::Task<UserDefaults::Update> change = request.command == control::Command::share
                                                 ? settings.share(request.patterns, token)
                                                 : settings.unshare(request.patterns, token);
  const UserDefaults::Update update = co_await change;
  // Without a written update the sharing is not reported as changed; the settings' own message
  // becomes the error.
  if (update.outcome != UserDefaults::Outcome::written) {
    co_return control::errorAnswer(settings.message().value_or(QString()));
  }
  // Fetched after the wait for the settings, so that the names are matched against the printers
  // known now and not those at the time of the request.
  const QList<LocalPrinter>& printers = delegate_.agent().printers();
  const QStringList shared = settings.sharing().sharedNames(printers);
  // For share the list stays empty, but its key is still in the answer.
  const QStringList unmatched = request.command == control::Command::unshare
                                    ? PrinterSharing::matchingNone(request.patterns, printers)
                                    : QStringList();
  co_return QJsonObject{{control::kSharedKey, QJsonArray::fromStringList(shared)},
                        {control::kUnmatchedKey, QJsonArray::fromStringList(unmatched)}};
}

QCoro::Task<void> ControlHandler::nextAgentChange(std::stop_token token) {
  const Completion<> changed;
  const auto wake = [changed] { changed.succeed(); };
  // Connected for this one wait only; without the disconnect, each round of a caller's loop would
  // leave another connection on the agent.
  ScopedConnections connections{{QObject::connect(&delegate_.agent(), &AgentLoop::changed, wake)}};
  co_await changed.wait(token);
}

}  // namespace sendora
