// The whole agent against the development service and the real cupsd with
// the test queues that scripts/test creates.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>

#include "AgentHarness.h"
#include "devserver/DevServer.h"
#include "harness/TestQueue.h"
#include "support/PosixClock.h"

namespace sendora::testing {
namespace {

// Drives an agent from its link or first poll to a finished job on a CUPS queue, polling with
// `runUntil` until the expected state shows. One test talks to the development server that `SetUp`
// starts and plays the service's administrator over HTTP. The other points `origin` at the
// scripted service before the agent starts. Both end in `stopAndCheck`.
constexpr auto kOffice = "SendoraOffice";
// One empty page of 612 by 792 points, 8.5 by 11 inches. It must hold no NUL byte, since the
// conversion to `std::string` stops at the first.
constexpr auto kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

constexpr std::chrono::milliseconds kRealPause(20);

class AgentEndToEnd : public AgentTest {
 protected:
  void SetUp() override {
    devserver::DevServerOptions options;
    // Port 0 lets the system pick a free port, so the origin is read only after `start`.
    options.port = 0;
    options.maxHold = std::chrono::milliseconds(50);
    development = std::make_unique<devserver::DevServer>(options);
    development->start();
    origin = QString::fromStdString(development->origin());
    // The real print system, polled a tenth of a second apart.
    printing = PrinterService::system();
    // Ignores the pause asked for but passes the token on, so a stop request still reaches the
    // wait.
    printing.sleep = [](double, std::stop_token token) { return PosixClock::continuous().sleep(0.1, token); };
  }

  // The result is empty when no response came, so callers test it before reading `status`.
  httplib::Result admin(const std::string& path, const std::string& body = {},
                        const std::string& type = "application/json") const {
    httplib::Client client(development->origin());
    return client.Post(path, body, type);
  }

  QJsonObject state() const {
    httplib::Client client(development->origin());
    const httplib::Result result = client.Get("/admin/state");
    // A failed request gives an empty object, which then fails the caller's check on the number of
    // jobs.
    return result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object() : QJsonObject();
  }

  std::unique_ptr<devserver::DevServer> development;
};

TEST_F(AgentEndToEnd, LinksInTheBrowserAndPrintsAJobOnARealQueue) {
  makeAgent(false);
  agent->start();
  agent->link();
  runUntil([this] { return !opened.isEmpty(); });
  ASSERT_EQ(opened.size(), 1);
  // The link's identifier is the last segment of the opened path.
  const std::string linkId = opened.front().path().section('/', -1).toStdString();
  const httplib::Result approved = admin("/admin/links/" + linkId + "/approve");
  ASSERT_TRUE(approved && approved->status == 200);
  runUntil([this] { return agent->credentials().has_value(); });

  const httplib::Result enqueued =
      admin(std::string("/admin/jobs?printer=") + kOffice + "&title=Report", kPdf, "application/pdf");
  ASSERT_TRUE(enqueued && enqueued->status == 200);
  // The print system works in real time: each step gives it a moment.
  runUntil([this] { return !agent->recentJobs().isEmpty() && agent->recentJobs().front().state == "done"; }, 700,
           kRealPause);

  const QJsonArray jobs = state().value("jobs").toArray();
  ASSERT_EQ(jobs.size(), 1);
  QStringList reported;
  for (const QJsonValue& status : jobs[0].toObject().value("statuses").toArray()) {
    reported.append(status.toObject().value("state").toString());
  }
  // Compares the whole list, so a repeated or extra report fails too.
  EXPECT_EQ(reported, (QStringList{"printing", "done"}));
  EXPECT_EQ(agent->notice(), kLinkedNotice);

  stopAndCheck();
  errno = 0;
  // With WNOHANG, a running child gives 0 and an unreaped one its process id; only having no
  // children gives -1 with ECHILD.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child process is left";
  EXPECT_EQ(errno, ECHILD);
}

// The kernel takes no argument over 128 KiB: a title that long would keep
// lp from starting at all, and the job would fail as if printing were broken.
TEST_F(AgentEndToEnd, TitleTooLongForAnArgumentPrintsShortenedWhereverItShows) {
  const harness::TestQueue queue("SendoraTitle", "file:///dev/null");
  ASSERT_TRUE(queue.isReady());
  // Must come before `startLinked`, as `SetUp` left the development server's origin here.
  origin = service.origin();
  // 17 characters times 12,000 make 204,000, cut to 200,000: one byte each, well over the limit of
  // 131,072.
  const QString title = QString("Quarterly report ").repeated(12'000).left(200'000);
  const QJsonObject job{{"jobId", 7},
                        {"printerName", queue.name()},
                        {"title", title},
                        {"copies", 1},
                        {"documentUrl", service.origin() + "/agent/jobs/7/document"}};
  service.answer("/agent/jobs/7/document", {ScriptedService::document()});
  service.answer("/agent/jobs/next?wait=25",
                 {ScriptedService::json(QJsonDocument(job).toJson().toStdString()), ScriptedService::held()});
  startLinked();
  runUntil([this] { return reportsOf(7).size() == 2; }, 700, kRealPause);

  EXPECT_EQ(reportsOf(7), (QStringList{"printing", "done"}));
  ASSERT_FALSE(agent->recentJobs().isEmpty());
  // Compared by size first: a failure would print 200,000 characters.
  const QString shown = agent->recentJobs().front().title;
  EXPECT_EQ(shown.size(), 200);
  // A pure prefix, with no ellipsis: eleven whole repeats (187 characters) and "Quarterly rep".
  EXPECT_TRUE(title.startsWith(shown));
  const QStringList inCups = queue.jobTitles();
  EXPECT_EQ(inCups, QStringList{title.left(200)}) << inCups.size();
  stopAndCheck();
}

}  // namespace
}  // namespace sendora::testing
