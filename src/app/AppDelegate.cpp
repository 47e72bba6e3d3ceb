#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "app/ServiceOrigin.h"
#include "login/MainAppLoginItem.h"

namespace sendora {
namespace {

constexpr int kForcedExitStatus = 1;
constexpr int kForcedExitMs = 900;
// Once linked, the desktop's agent tells where to find it; a headless one has no window to close.
constexpr auto kLinkedOnDesktop = "Linked ✓ — you can close this window. Sendora keeps running in the tray.";
constexpr auto kLinkedHeadless = "Linked ✓ — Sendora keeps running.";
// A desktop without a tray (GNOME without extensions) shows no icon: the
// second start that shows the window is the way back.
constexpr auto kLinkedWithoutTray =
    "Linked ✓ — you can close this window. Sendora keeps running: start Sendora again to show this window.";

}  // namespace

AppDelegate::AppDelegate(AgentClient client, Makers makers, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      login_(makers.login(opener())),
      sharing_(makers.sharing()),
      notifications_(std::make_unique<NotificationSetting>(login_->defaults())),
      makers_(std::move(makers)) {}

AppDelegate::Makers AppDelegate::Makers::production(bool desktop, storechoice::Kind store) {
  Makers makers;
  // One store for the file, so that neither model writes back an old copy of the other's values.
  const auto defaults = std::make_shared<UserDefaults>();
  makers.login = [defaults](OpenURLFunction openURL) {
    return std::make_unique<LaunchAtLogin>(std::make_shared<MainAppLoginItem>(), defaults, std::move(openURL));
  };
  makers.sharing = [defaults] { return std::make_unique<SharingSettings>(defaults); };
  makers.agent = [desktop, store](const AgentClient& client, std::function<void()> onLinked, OpenURLFunction openURL) {
    return std::make_unique<AgentLoop>(
        client, storechoice::make(client.baseURL(), store), PrinterService::system(),
        std::make_shared<PrintedJobStore>(PrintedJobStore::defaultFile()), desktop ? std::move(onLinked) : [] {},
        std::move(openURL), AgentEnvironment::system(desktop ? kLinkedOnDesktop : kLinkedHeadless));
  };
  makers.updates = [](const AgentClient& client, OpenURLFunction openURL) {
    return std::make_unique<UpdateChecker>(client, UpdateChecker::defaultSleep(), std::move(openURL));
  };
  makers.openURL = openWithDesktopWatched;
  return makers;
}

AppDelegate::~AppDelegate() { termination_.cancel(); }

AgentLoop& AppDelegate::agent() {
  if (!agent_) {
    const QPointer<AppDelegate> self(this);
    agent_ = makers_.agent(
        client_,
        [self] {
          if (self) self->login().firstSuccessfulLink();
        },
        opener());
    agent_->setSharing(sharing_->sharing());
    connect(sharing_.get(), &SharingSettings::changed, agent_.get(),
            [agent = agent_.get(), sharing = sharing_.get()] { agent->setSharing(sharing->sharing()); });
  }
  return *agent_;
}

UpdateChecker& AppDelegate::updates() {
  if (!updates_) updates_ = makers_.updates(client_, opener());
  return *updates_;
}

void AppDelegate::setTrayShown(bool shown) { agent().setLinkedNotice(shown ? kLinkedOnDesktop : kLinkedWithoutTray); }

bool AppDelegate::showMainWindow() {
  if (!showWindow_) return false;
  showWindow_();
  return true;
}

void AppDelegate::launch() {
  agent().start();
  observeVersion();
  // The check's first request sets up TLS on this thread, which would hold
  // the first status command back.
  agent().afterDiscoveryBegan(this, [this] {
    if (!terminating_) updates().start();
  });
  // Whether the computer is linked is known once its credentials are read.
  agent().afterRestoring(this, [this] {
    if (agent().shouldShowWindowOnLaunch()) showMainWindow();
  });
}

void AppDelegate::observeVersion() {
  // Every version information received whose minimum the running version is
  // below brings the window forward, until the user dismisses that minimum.
  const auto check = [this] {
    if (updates().needsAttention()) showMainWindow();
  };
  connect(&updates(), &UpdateChecker::changed, this, check);
  check();
}

void AppDelegate::terminate() {
  if (terminating_) return forceTermination();
  terminating_ = true;
  updates().stop();
  const QPointer<AppDelegate> self(this);
  termination_ = TaskHandle::spawn([self](std::stop_token) -> QCoro::Task<void> {
    co_await self->agent().stopAndWait();
    if (self) QCoreApplication::exit(self->exitStatus_);
  });
}

// The user asked twice and will not wait. The agent gives up on its
// withdrawals, which then end at once; should anything still hold the stop,
// the event loop ends regardless. The ledger is replaced atomically, so an
// end at any point loses nothing.
void AppDelegate::forceTermination() {
  if (exitStatus_ == kForcedExitStatus) return;
  exitStatus_ = kForcedExitStatus;
  agent().giveUp();
  QTimer::singleShot(kForcedExitMs, this, [] { QCoreApplication::exit(kForcedExitStatus); });
}

void AppDelegate::willTerminate() {
  // Nothing is made at the very end just to be stopped.
  if (updates_) updates_->stop();
  if (agent_) agent_->shutdown();
}

OpenURLFunction AppDelegate::opener() {
  const QPointer<AppDelegate> self(this);
  return [self](const QUrl& url) {
    return self && self->makers_.openURL(url, [self, url] {
      if (self) self->agent().tellNotOpened(url);
    });
  };
}

ContentModels AppDelegate::models() {
  return ContentModels{agent(),
                       updates(),
                       *login_,
                       *sharing_,
                       *notifications_,
                       [this] { opener()(origin::supportPage()); },
                       [this] { showMainWindow(); },
                       [this] { terminate(); }};
}

void AppDelegate::onContentChange(QObject* context, const std::function<void()>& react) {
  connect(&agent(), &AgentLoop::changed, context, react);
  connect(&updates(), &UpdateChecker::changed, context, react);
  connect(login_.get(), &LaunchAtLogin::changed, context, react);
  connect(sharing_.get(), &SharingSettings::changed, context, react);
  connect(notifications_.get(), &NotificationSetting::changed, context, react);
}

void AppDelegate::perform(Action action, bool checked, const QString& subject) {
  models().perform(action, checked, subject);
}

}  // namespace sendora
