#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <utility>

#include "AgentHarness.h"
#include "Await.h"
#include "app/AppDelegate.h"
#include "app/HeadlessShell.h"
#include "app/commands/CommandContext.h"
#include "app/commands/LinkCommand.h"
#include "credentials/KeychainStore.h"
#include "desktop/DesktopShell.h"
#include "devserver/DevServer.h"
#include "harness/FailingOpener.h"
#include "harness/RecordingSession.h"
#include "harness/ScriptedCups.h"
#include "harness/StoppedSecretService.h"
#include "login/MainAppLoginItem.h"

namespace sendora {
namespace {

using devserver::AppVersionAnswer;
using devserver::DevServer;
using devserver::DevServerOptions;
using harness::CupsModel;
using testing::ScriptedRunner;

constexpr double kStep = 0.5;
constexpr int kRealLimitMs = 20000;
constexpr auto kRunning = "1.0.0";
constexpr auto kUnlinked = "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.";
constexpr auto kKeychainUnreadable = "Could not read the keyring. Try linking again.";

// The shell with the real agent, update checker and open-at-login model
// against the development service, the Secret Service and a scripted print
// system, on the virtual clock.
class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    startService(std::nullopt);
  }

  void startService(std::optional<AppVersionAnswer> versions) {
    DevServerOptions options;
    options.port = 0;
    options.maxHold = std::chrono::milliseconds(100);
    options.appVersion = std::move(versions);
    service = std::make_unique<DevServer>(options);
    service->start();
  }

  QUrl origin() const { return AgentClient::serverURL(QString::fromStdString(service->origin())); }

  httplib::Client admin() const {
    httplib::Client client(service->origin());
    client.set_read_timeout(10);
    return client;
  }

  // Links a device on the service and keeps its credentials where the agent
  // will find them.
  void storeLinkedDevice() {
    const AgentClient client(origin(), nullptr, kRunning);
    const LinkStart start = testing::await(client.startLink("Front Desk", std::stop_token()));
    approveLinks();
    const LinkPoll poll = testing::await(client.pollLink(start, std::stop_token()));
    KeychainStore(origin()).save(DeviceCredentials{*poll.deviceId, *poll.deviceToken, "Front Desk"});
  }

  void approveLinks() {
    const httplib::Result state = admin().Get("/admin/state");
    ASSERT_TRUE(state);
    for (const QJsonValue link : QJsonDocument::fromJson(QByteArray::fromStdString(state->body))["links"].toArray()) {
      admin().Post("/admin/links/" + link["linkId"].toString().toStdString() + "/approve", "", "application/json");
    }
  }

  // The printers the service holds for the one device linked.
  qsizetype printersOnService() const {
    const QJsonDocument state = QJsonDocument::fromJson(QByteArray::fromStdString(admin().Get("/admin/state")->body));
    return state["devices"][0]["printers"].toArray().size();
  }

  void enqueueJob() {
    const QString device = QString::fromStdString(
        QJsonDocument::fromJson(QByteArray::fromStdString(admin().Get("/admin/state")->body))["devices"][0]["deviceId"]
            .toString()
            .toStdString());
    const httplib::Result result = admin().Post(
        "/admin/jobs?printer=Office&title=Report&device=" + device.toStdString(), "%PDF-1.4 test", "application/pdf");
    ASSERT_TRUE(result && result->status == 200);
  }

  AppDelegate::Makers makers() {
    AppDelegate::Makers makers;
    const auto defaults = std::make_shared<UserDefaults>(folder.filePath("defaults.json"));
    makers.login = [this, defaults](OpenURLFunction openURL) {
      return std::make_unique<LaunchAtLogin>(
          std::make_shared<MainAppLoginItem>(folder.filePath("autostart"), "/bin/true"), defaults, std::move(openURL));
    };
    makers.sharing = [defaults] { return std::make_unique<SharingSettings>(defaults); };
    makers.agent = [this](const AgentClient& client, std::function<void()> onLinked, OpenURLFunction openURL) {
      const PrinterService printers{.runner = runner,
                                    .now = nowOf(clock),
                                    .sleep = sleepOf(clock),
                                    .history = std::make_shared<harness::CupsModelHistory>(cups),
                                    .giveUp = {}};
      return std::make_unique<AgentLoop>(client, std::make_unique<KeychainStore>(client.baseURL(), keychainLimit),
                                         printers, std::make_shared<PrintedJobStore>(folder.filePath("ledger.json")),
                                         std::move(onLinked), std::move(openURL),
                                         AgentEnvironment{&clock, folder.filePath("documents"), "Linked."});
    };
    makers.updates = [this](const AgentClient& client, OpenURLFunction openURL) {
      return std::make_unique<UpdateChecker>(client, sleepOf(clock), std::move(openURL));
    };
    makers.openURL = openURL;
    return makers;
  }

  AppDelegate& makeDelegate(const QString& version = kRunning) {
    delegate = std::make_unique<AppDelegate>(AgentClient(origin(), nullptr, version), makers());
    delegate->setWindowShower([this] { ++windowShown; });
    return *delegate;
  }

  // A linked shell whose agent follows a job that waits in CUPS.
  void launchWithAJobWaitingInCups(AppDelegate& shell) {
    cups.newJobs = CupsModel::Queued::waiting;
    storeLinkedDevice();
    shell.launch();
    enqueueJob();
    ASSERT_TRUE(runUntil([&] { return !cups.notCompleted().isEmpty(); }));
  }

  // Serves the event loop and moves the virtual clock on until `done`.
  bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > kRealLimitMs) return false;
      QEventLoop wait;
      QTimer::singleShot(5, &wait, &QEventLoop::quit);
      wait.exec();
      clock.advance(kStep);
    }
    return true;
  }

  void TearDown() override {
    if (delegate) testing::await(delegate->agent().stopAndWait());
    // Cancelled tasks end on the next turns of the event loop: a link attempt
    // abandoned by an unlink before the agent goes, the update checks after
    // it. Only then do their connections to the service close; until then the
    // service would wait for them to time out.
    turnTheLoop();
    delegate.reset();
    turnTheLoop();
    KeychainStore(origin()).clear();
  }

  // The application's event loop until something ends it, as the agent
  // process runs it; 99 when nothing did within the limit.
  static int runApplication() {
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(kRealLimitMs);
    return QCoreApplication::exec();
  }

  static void turnTheLoop() {
    for (int turn = 0; turn < 3; ++turn) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  QTemporaryDir folder;
  std::unique_ptr<DevServer> service;
  VirtualClock clock{1000};
  CupsModel cups = testing::scriptedCups();
  std::shared_ptr<ScriptedRunner> runner = harness::runnerAnswering(cups);
  QList<QUrl> opened;
  WatchedOpenFunction openURL = [this](const QUrl& url, std::function<void()>) {
    opened << url;
    return true;
  };
  int windowShown = 0;
  std::chrono::milliseconds keychainLimit = KeychainStore::kCallLimit;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppShellTest, LaunchShowsTheWindowWhenNotLinked) {
  makeDelegate().launch();
  EXPECT_TRUE(runUntil([this] { return windowShown == 1; }));
  EXPECT_TRUE(runUntil([this] { return !delegate->agent().printers().isEmpty(); }));
  EXPECT_EQ(windowShown, 1);
}

TEST_F(AppShellTest, LaunchWhenLinkedShowsNoWindow) {
  storeLinkedDevice();
  makeDelegate().launch();
  EXPECT_TRUE(runUntil([this] { return delegate->agent().credentials().has_value(); }));
  EXPECT_TRUE(runUntil([this] { return !delegate->agent().printers().isEmpty(); }));
  EXPECT_EQ(windowShown, 0);
}

// The first discovery does not wait for the Secret Service; the first upload
// waits for both, and the window for knowing whether the computer is linked.
TEST_F(AppShellTest, TheFirstDiscoveryRunsWhileTheCredentialsAreRead) {
  storeLinkedDevice();
  harness::StoppedSecretService stopped;
  ASSERT_TRUE(stopped.isStopped());
  makeDelegate().launch();
  ASSERT_TRUE(runUntil([this] { return !delegate->agent().printers().isEmpty(); }));
  EXPECT_TRUE(delegate->agent().isRestoring());
  EXPECT_FALSE(delegate->agent().credentials().has_value());
  EXPECT_EQ(printersOnService(), 0);
  EXPECT_EQ(windowShown, 0);

  stopped.resume();
  ASSERT_TRUE(runUntil([this] { return delegate->agent().credentials().has_value(); }));
  EXPECT_TRUE(runUntil([this] { return printersOnService() == 1; }));
  EXPECT_EQ(windowShown, 0);
  // The first pass uploaded what the discovery at start found.
  EXPECT_EQ(runner->commands.count(QStringList{"/usr/bin/lpstat", "-e"}), 1);
}

// A Secret Service that never answers costs its limit, not the agent's
// start: the agent discovers meanwhile and then runs unlinked, as with any
// keyring it cannot read.
TEST_F(AppShellTest, ASecretServiceThatNeverAnswersEndsTheReadAtItsLimit) {
  using namespace std::chrono_literals;
  keychainLimit = 300ms;
  storeLinkedDevice();
  const harness::StoppedSecretService stopped;
  ASSERT_TRUE(stopped.isStopped());
  makeDelegate().launch();
  ASSERT_TRUE(runUntil([this] { return !delegate->agent().isRestoring(); }));
  EXPECT_EQ(delegate->agent().notice(), kKeychainUnreadable);
  EXPECT_FALSE(delegate->agent().credentials().has_value());
  EXPECT_FALSE(delegate->agent().printers().isEmpty());
  EXPECT_EQ(windowShown, 1);
}

TEST_F(AppShellTest, VersionBelowTheMinimumShowsTheWindowUntilDismissed) {
  startService(AppVersionAnswer{"2.0.0", "1.5.0", "https://127.0.0.1/download", std::nullopt});
  storeLinkedDevice();
  makeDelegate().launch();
  ASSERT_TRUE(runUntil([this] { return delegate->updates().info().has_value(); }));
  EXPECT_EQ(windowShown, 1);
  delegate->perform(Action::downloadUpdate, false, {});
  EXPECT_EQ(opened.last(), QUrl("https://127.0.0.1/download"));
  int changes = 0;
  QObject::connect(&delegate->updates(), &UpdateChecker::changed, [&changes] { ++changes; });
  delegate->perform(Action::dismissUnsupported, false, {});
  EXPECT_EQ(changes, 1);
  // The next check, six hours on, brings the same minimum: the window stays put.
  clock.advance(6 * 3600);
  EXPECT_TRUE(runUntil([&changes] { return changes > 1; }));
  EXPECT_EQ(windowShown, 1);
  EXPECT_FALSE(delegate->updates().needsAttention());
}

TEST_F(AppShellTest, EachVersionInformationBelowTheMinimumShowsTheWindowAgain) {
  startService(AppVersionAnswer{"2.0.0", "1.5.0", "https://127.0.0.1/download", std::nullopt});
  storeLinkedDevice();
  makeDelegate().launch();
  ASSERT_TRUE(runUntil([this] { return windowShown == 1; }));
  clock.advance(6 * 3600);
  EXPECT_TRUE(runUntil([this] { return windowShown == 2; }));
}

// Its first request sets up TLS on the main thread: the first status command
// does not wait for that.
TEST_F(AppShellTest, TheVersionCheckBeginsAfterTheFirstDiscovery) {
  startService(AppVersionAnswer{"2.0.0", "1.5.0", "https://127.0.0.1/download", std::nullopt});
  const auto events = std::make_shared<QStringList>();
  runner->hangs = [events](const QStringList& command) {
    events->append(command.join(' '));
    return false;
  };
  AppDelegate::Makers recorded = makers();
  recorded.updates = [this, events](const AgentClient& client, OpenURLFunction openURL) {
    const AgentClient recording(client.baseURL(), std::make_shared<harness::RecordingSession>(client.session(), events),
                                client.appVersion());
    return std::make_unique<UpdateChecker>(recording, sleepOf(clock), std::move(openURL));
  };
  delegate = std::make_unique<AppDelegate>(AgentClient(origin(), nullptr, kRunning), recorded);
  delegate->launch();
  ASSERT_TRUE(runUntil([this] { return delegate->updates().info().has_value(); }));
  const qsizetype check = events->indexOf("/agent/app-version");
  ASSERT_GE(check, 0) << events->join(", ").toStdString();
  EXPECT_EQ(events->indexOf("/usr/bin/lpstat -e"), 0) << events->join(", ").toStdString();
}

TEST_F(AppShellTest, UnparsableRunningVersionNeverShowsTheWindow) {
  startService(AppVersionAnswer{"2.0.0", "1.5.0", "https://127.0.0.1/download", std::nullopt});
  storeLinkedDevice();
  makeDelegate("dev-build").launch();
  EXPECT_TRUE(runUntil([this] { return delegate->updates().info().has_value(); }));
  EXPECT_EQ(windowShown, 0);
}

TEST_F(AppShellTest, ActionsReachTheirModels) {
  AppDelegate& shell = makeDelegate();
  shell.launch();
  shell.perform(Action::link, false, {});
  // Asked while the agent reads its credentials, linking begins once it has read them.
  EXPECT_TRUE(runUntil([&] { return shell.agent().isLinking(); }));
  ASSERT_TRUE(runUntil([&] { return shell.agent().approvalPage().has_value(); }));
  EXPECT_TRUE(shell.agent().approvalPage()->toString().startsWith(origin().toString() + "/link/"));

  // The setup page opened while linking is not taken for the approval page.
  const QUrl approval = *shell.agent().approvalPage();
  shell.perform(Action::openSetup, false, {});
  EXPECT_EQ(opened.last(), QUrl(origin().toString() + "/setup"));
  EXPECT_EQ(shell.agent().approvalPage(), approval);

  shell.perform(Action::cancelLinking, false, {});
  EXPECT_FALSE(shell.agent().isLinking());
  EXPECT_EQ(shell.agent().notice(), kUnlinked);
  EXPECT_FALSE(shell.agent().approvalPage().has_value());

  shell.perform(Action::setOpenAtLogin, false, {});
  EXPECT_FALSE(shell.login().isEnabled());
  shell.perform(Action::setOpenAtLogin, true, {});
  EXPECT_TRUE(shell.login().isEnabled());
  EXPECT_TRUE(QFile::exists(folder.filePath("autostart/com.orvane.sendora.agent.desktop")));

  shell.perform(Action::setPrinterShared, false, "Office");
  EXPECT_FALSE(shell.agent().sharing().isShared("Office"));
  EXPECT_EQ(SharingSettings(std::make_shared<UserDefaults>(folder.filePath("defaults.json"))).sharing(),
            shell.agent().sharing());
  shell.perform(Action::setPrinterShared, true, "Office");
  EXPECT_TRUE(shell.agent().sharing().isShared("Office"));

  shell.perform(Action::openSupport, false, {});
  EXPECT_EQ(opened.last(), QUrl("https://sendora.app/support"));
  shell.perform(Action::openLoginItemsSettings, false, {});
  EXPECT_EQ(opened.last(), QUrl::fromLocalFile(folder.filePath("autostart")));

  shell.perform(Action::quit, false, {});
  EXPECT_EQ(runApplication(), 0);
}

// The quit control runs the one termination flow that every way of quitting
// leads to: asked again another way, as by an interrupt, the end is forced.
TEST_F(AppShellTest, QuitControlRunsTheTerminationFlow) {
  AppDelegate& shell = makeDelegate();
  shell.launch();
  shell.perform(Action::quit, false, {});
  shell.terminate();
  EXPECT_EQ(runApplication(), 1);
}

TEST_F(AppShellTest, ApprovalLinksAndRegistersTheLoginItem) {
  AppDelegate& shell = makeDelegate();
  shell.launch();
  shell.perform(Action::link, false, {});
  ASSERT_TRUE(runUntil([&] { return shell.agent().approvalPage().has_value(); }));
  approveLinks();
  ASSERT_TRUE(runUntil([&] { return shell.agent().credentials().has_value(); }));
  EXPECT_TRUE(QFile::exists(folder.filePath("autostart/com.orvane.sendora.agent.desktop")));
  EXPECT_EQ(shell.contentState().deviceName, shell.agent().credentials()->deviceName);
}

// Where no tray shows the icon (the offscreen platform has none), the
// linked notice says how to come back instead of pointing to a tray, and a
// tray that turns up takes the notice back to its usual words.
TEST_F(AppShellTest, TheLinkedNoticeFollowsWhetherATrayShowsTheAgent) {
  AppDelegate& shell = makeDelegate();
  DesktopShell desktop(shell);
  shell.launch();
  desktop.launched();
  ASSERT_TRUE(desktop.window() && desktop.window()->isVisible());
  shell.perform(Action::link, false, {});
  ASSERT_TRUE(runUntil([&] { return shell.agent().approvalPage().has_value(); }));
  approveLinks();
  ASSERT_TRUE(runUntil([&] { return shell.agent().credentials().has_value(); }));
  EXPECT_EQ(shell.agent().notice(),
            "Linked ✓ — you can close this window. Sendora keeps running: start Sendora again to show this window.");
  shell.setTrayShown(true);
  EXPECT_EQ(shell.agent().notice(), "Linked ✓ — you can close this window. Sendora keeps running in the tray.");
}

// xdg-open ran, found no tool for the address and said so by its status: the
// user is pointed to the address instead of waiting on a browser, and every
// other page or folder the agent opens is told the same way.
TEST_F(AppShellTest, AnOpenerThatEndsBadlyIsToldWithTheAddress) {
  const FailingOpener noTool(3);
  openURL = openWithDesktopWatched;
  startService(AppVersionAnswer{"2.0.0", "0.5.0", "https://127.0.0.1/download", std::nullopt});
  AppDelegate& shell = makeDelegate();
  shell.launch();
  ASSERT_TRUE(runUntil([&] { return shell.updates().hasUpdate(); }));
  shell.perform(Action::link, false, {});
  ASSERT_TRUE(runUntil([&] { return shell.agent().approvalPage().has_value(); }));
  EXPECT_TRUE(runUntil(
      [&] { return shell.agent().notice() == "Could not open a browser: open the address below to approve."; }));
  EXPECT_TRUE(shell.agent().noticeIsTrouble());
  // The polls that follow keep saying so.
  int turns = 0;
  runUntil([&] { return ++turns > 50; });
  EXPECT_EQ(shell.agent().notice(), "Could not open a browser: open the address below to approve.");
  shell.perform(Action::cancelLinking, false, {});
  const std::pair<Action, QString> opens[] = {
      {Action::openSetup, origin().toString() + "/setup"},
      {Action::openSupport, "https://sendora.app/support"},
      {Action::downloadUpdate, "https://127.0.0.1/download"},
      {Action::openLoginItemsSettings, QUrl::fromLocalFile(folder.filePath("autostart")).toString()},
  };
  for (const auto& [action, page] : opens) {
    shell.perform(action, false, {});
    EXPECT_TRUE(runUntil([&] { return shell.agent().notice() == "Could not open " + page + ": open it yourself."; }))
        << page.toStdString();
  }
}

// An address the service hands out may hide a right-to-left override behind
// its percent-encoding: "…/link/%E2%80%AEfdp.exe" would read "…/link/exe.pdf"
// decoded. Everywhere a person reads or copies it, it is the form opened.
TEST_F(AppShellTest, ApprovalAddressIsShownAndCopiedAsItIsOpened) {
  testing::ScriptedService linking;
  const QString page = linking.origin() + "/link/%E2%80%AEfdp.exe";
  const QJsonObject start{{"linkId", "L1"}, {"linkUrl", page}, {"pollToken", "P1"}, {"expiresIn", 600}};
  linking.answer("/agent/link/start", {testing::ScriptedService::json(QJsonDocument(start).toJson().toStdString())});
  linking.answer("/agent/link/poll", {testing::ScriptedService::json(R"({"state":"pending"})")});
  delegate =
      std::make_unique<AppDelegate>(AgentClient(AgentClient::serverURL(linking.origin()), nullptr, kRunning), makers());
  QString printed;
  QTextStream output(&printed);
  HeadlessShell headless(*delegate, output);
  delegate->launch();
  headless.launched();
  ASSERT_TRUE(runUntil([&] { return delegate->agent().approvalPage().has_value(); }));

  ASSERT_FALSE(opened.isEmpty());
  EXPECT_EQ(opened.last().toString(QUrl::FullyEncoded), page);
  EXPECT_EQ(delegate->contentState().approvalPage, page);
  QStringList shown;
  for (const Row& row : agentContent(delegate->contentState())) {
    if (row.kind == Row::Kind::address) shown << row.text;
    if (row.action == Action::copyLink) shown << row.subject;
  }
  EXPECT_EQ(shown, (QStringList{page, page}));
  output.flush();
  EXPECT_TRUE(printed.contains(page + "\n")) << printed.toStdString();
  CommandContext context(*delegate);
  const LinkCommand link;
  const QJsonObject answer = testing::await(link.answer(QString(LinkCommand::kName), context, {}));
  EXPECT_EQ(link.lines(answer), QStringList{page});
  testing::await(delegate->agent().stopAndWait());
}

TEST_F(AppShellTest, TerminationWaitsForTheJobInProgressAndEndsWithZero) {
  AppDelegate& shell = makeDelegate();
  ASSERT_NO_FATAL_FAILURE(launchWithAJobWaitingInCups(shell));

  shell.terminate();
  EXPECT_EQ(runApplication(), 0);
  // The job was withdrawn before the flow let the application end.
  EXPECT_TRUE(cups.notCompleted().isEmpty());
  EXPECT_TRUE(runner->commands.last().startsWith("/usr/bin/lpstat"));
  EXPECT_TRUE(runner->commands.contains(QStringList{"/usr/bin/cancel", "Office-1"}));
}

// A withdrawal that never ends would hold the first request for ten
// seconds; a second request ends the application at once, and the job the
// agent could not withdraw stays in its ledger.
TEST_F(AppShellTest, TerminationAskedAgainEndsAtOnceWithStatusOne) {
  runner->hangs = [](const QStringList& command) { return command.front() == "/usr/bin/cancel"; };
  AppDelegate& shell = makeDelegate();
  ASSERT_NO_FATAL_FAILURE(launchWithAJobWaitingInCups(shell));

  shell.terminate();
  QTimer::singleShot(50, [&shell] { shell.terminate(); });
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(runApplication(), 1);
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(cups.notCompleted().size(), 1);
  QFile ledger(folder.filePath("ledger.json"));
  ASSERT_TRUE(ledger.open(QIODevice::ReadOnly));
  EXPECT_EQ(PrintedJobStore::decode(ledger.readAll()).size(), 1u);
}

// The drawing of a state's icon, as the tray shows it at `scale`.
QImage trayDrawing(const QIcon& icon, qreal scale) { return icon.pixmap(QSize(22, 22), scale).toImage(); }

QIcon bundledIcon(const char* state) {
  return QIcon(QString(":/sendora/icons/com.orvane.sendora.agent-%1.svg").arg(state));
}

TEST_F(AppShellTest, MenuTooltipAndIconFollowTheModels) {
  AppDelegate& shell = makeDelegate();
  DesktopShell desktop(shell);
  const QSystemTrayIcon& tray = *desktop.findChild<QSystemTrayIcon*>();
  EXPECT_EQ(tray.toolTip(), "Sendora\nNot linked");
  // Not linked needs the user; the offscreen theme has no icons, so the bundled ones show.
  EXPECT_EQ(trayDrawing(tray.icon(), 1), trayDrawing(bundledIcon("attention"), 1));
  shell.perform(Action::link, false, {});
  ASSERT_TRUE(runUntil([&] {
    for (const QAction* action : desktop.menu().actions()) {
      if (action->text() == "Waiting for approval…") return !action->isEnabled();
    }
    return false;
  }));
  ASSERT_TRUE(runUntil([&] { return trayDrawing(tray.icon(), 1) == trayDrawing(bundledIcon("linking"), 1); }));
  // Drawn from the SVG at each scale, not scaled up from a small bitmap.
  for (const char* state : {"linked", "attention", "linking"}) {
    EXPECT_EQ(trayDrawing(bundledIcon(state), 1).size(), QSize(22, 22)) << state;
    EXPECT_EQ(trayDrawing(bundledIcon(state), 2).size(), QSize(44, 44)) << state;
  }
}

// Activating the tray icon, in any of the ways a tray tells, or choosing the
// menu's entry brings the window back; the context click is left to the menu.
TEST_F(AppShellTest, TrayActivationAndTheMenuEntryShowTheWindow) {
  AppDelegate& shell = makeDelegate();
  DesktopShell desktop(shell);
  QSystemTrayIcon& tray = *desktop.findChild<QSystemTrayIcon*>();
  emit tray.activated(QSystemTrayIcon::Context);
  EXPECT_EQ(desktop.window(), nullptr);
  for (const QSystemTrayIcon::ActivationReason reason :
       {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
    if (desktop.window()) desktop.window()->close();
    emit tray.activated(reason);
    ASSERT_NE(desktop.window(), nullptr) << reason;
    EXPECT_TRUE(desktop.window()->isVisible()) << reason;
  }
  desktop.window()->close();
  const QList<QAction*> entries = desktop.menu().actions();
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [](const QAction* action) { return action->text() == "Open Sendora window"; });
  ASSERT_NE(entry, entries.end());
  (*entry)->trigger();
  EXPECT_TRUE(desktop.window()->isVisible());
}

TEST_F(AppShellTest, ReopenShowsTheSameWindowRestored) {
  AppDelegate& shell = makeDelegate();
  DesktopShell desktop(shell);
  EXPECT_EQ(desktop.window(), nullptr);
  EXPECT_TRUE(shell.showMainWindow());
  AgentWindow* window = desktop.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  window->close();
  EXPECT_FALSE(window->isVisible());
  window->showMinimized();
  shell.showMainWindow();
  EXPECT_EQ(desktop.window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

}  // namespace
}  // namespace sendora
