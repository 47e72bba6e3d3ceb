#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "client/AgentError.h"
#include "client/WireMessages.h"
#include "support/DecodingError.h"

namespace sendora {
namespace {

QJsonObject objectOf(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

TEST(WireMessages, EmptyObjectIsOnlyAValidLinkPoll) {
  const LinkPoll poll = LinkPoll::decode("{}");
  EXPECT_FALSE(poll.state || poll.approved || poll.deviceId || poll.deviceToken);
  EXPECT_THROW(LinkStart::decode("{}"), DecodingError);
  EXPECT_THROW(PrintJob::decode("{}"), DecodingError);
  EXPECT_THROW(AppVersionInfo::decode("{}"), DecodingError);
}

TEST(WireMessages, LinkPollReadsNullAsAbsentAndRefusesWrongTypes) {
  const LinkPoll poll = LinkPoll::decode(R"({"state":"consumed","approved":null,"deviceId":"d1","deviceToken":"t"})");
  EXPECT_EQ(poll.state, "consumed");
  EXPECT_FALSE(poll.approved.has_value());
  EXPECT_EQ(poll.deviceId, "d1");
  EXPECT_THROW(LinkPoll::decode(R"({"approved":"yes"})"), DecodingError);
}

TEST(WireMessages, LinkStartReadsEveryMember) {
  const LinkStart start = LinkStart::decode(
      R"({"linkId":"L1","linkUrl":"https://sendora.test/link/L1","pollToken":"P","expiresIn":600,"extra":1})");
  EXPECT_EQ(start.linkId, "L1");
  EXPECT_EQ(start.linkUrl, QUrl("https://sendora.test/link/L1"));
  EXPECT_EQ(start.pollToken, "P");
  EXPECT_EQ(start.expiresIn, 600);
}

struct JobCase {
  const char* name;
  QByteArray jobId;
  QByteArray copies;
  QByteArray documentUrl;
  bool decodes;
};

class PrintJobDecoding : public ::testing::TestWithParam<JobCase> {};

TEST_P(PrintJobDecoding, FollowsTheMemberRules) {
  const JobCase& c = GetParam();
  const QByteArray body = R"({"jobId":)" + c.jobId + R"(,"printerName":"Office","title":"Report","copies":)" +
                          c.copies + R"(,"documentUrl":)" + c.documentUrl + R"(,"unknown":[1,2]})";
  if (c.decodes) {
    EXPECT_NO_THROW(PrintJob::decode(body));
  } else {
    EXPECT_THROW(PrintJob::decode(body), DecodingError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintJobDecoding,
    ::testing::Values(JobCase{"Plain", "7", "1", R"("https://h/agent/jobs/7/document")", true},
                      JobCase{"ZeroCopies", "7", "0", R"("https://h/x")", true},
                      JobCase{"LargestId", "9223372036854775807", "1", R"("https://h/x")", true},
                      JobCase{"FractionalId", "7.5", "1", R"("https://h/x")", false},
                      JobCase{"IdBeyond64Bits", "9223372036854775808", "1", R"("https://h/x")", false},
                      JobCase{"IdAsString", R"("7")", "1", R"("https://h/x")", false},
                      JobCase{"NullCopies", "7", "null", R"("https://h/x")", false},
                      JobCase{"UrlWithSpace", "7", "1", R"("https://h/a b")", false},
                      JobCase{"EmptyUrl", "7", "1", R"("")", false}, JobCase{"UrlAsNumber", "7", "1", "5", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireMessages, JobIdAbove53BitsSurvivesExactly) {
  const PrintJob job = PrintJob::decode(
      R"({"jobId":9007199254740993,"printerName":"P","title":"T","copies":2,"documentUrl":"https://h/"})");
  EXPECT_EQ(job.jobId, 9007199254740993LL);
  EXPECT_EQ(job.copies, 2);
}

// A title is for people: the longest that anything shows or passes on is
// that of every other service text, cut at a whole character.
TEST(WireMessages, JobTitleIsShortenedToWholeCharactersWithin200Units) {
  const auto decoded = [](const QString& title) {
    const QJsonObject job{
        {"jobId", 7}, {"printerName", "P"}, {"title", title}, {"copies", 1}, {"documentUrl", "https://h/"}};
    return PrintJob::decode(QJsonDocument(job).toJson()).title;
  };
  const QString letters = QString("Quarterly report ").repeated(12'000);
  EXPECT_EQ(decoded(letters), letters.left(200));
  const QString flags = QString::fromUtf8("🇩🇪").repeated(60);
  EXPECT_EQ(decoded(QString(197, u'a') + flags), QString(197, u'a'));
  EXPECT_EQ(decoded("Report"), "Report");
}

TEST(WireMessages, ReleaseNotesAreOptionalAndMayBeEmpty) {
  const QByteArray base = R"({"latestVersion":"1.2.0","minimumVersion":"1.0.0","downloadUrl":"https://h/d")";
  EXPECT_FALSE(AppVersionInfo::decode(base + "}").releaseNotes.has_value());
  EXPECT_EQ(AppVersionInfo::decode(base + R"(,"releaseNotes":""})").releaseNotes, QString());
}

struct ValidateCase {
  const char* name;
  QString latest;
  QString minimum;
  QString downloadUrl;
  std::optional<AgentError::Kind> failure;
};

class AppVersionValidation : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(AppVersionValidation, ChecksVersionsThenTheDownloadUrl) {
  const ValidateCase& c = GetParam();
  const AppVersionInfo info{c.latest, c.minimum, QUrl(c.downloadUrl, QUrl::StrictMode), std::nullopt};
  if (!c.failure) {
    EXPECT_NO_THROW(info.validate());
    return;
  }
  try {
    info.validate();
    FAIL() << "validation passed";
  } catch (const AgentError& error) {
    EXPECT_EQ(error.kind(), *c.failure);
  }
}

constexpr auto kInvalid = AgentError::Kind::invalidResponse;
constexpr auto kUnsafe = AgentError::Kind::unsafeURL;

INSTANTIATE_TEST_SUITE_P(
    Cases, AppVersionValidation,
    ::testing::Values(ValidateCase{"EqualVersions", "1.0.0", "1.0.0", "https://h/", std::nullopt},
                      ValidateCase{"HttpsWithPathAndQuery", "2.0.0", "1.0.0", "https://d.test/get?v=2", std::nullopt},
                      ValidateCase{"HttpLocalhost", "2.0.0", "1.0.0", "http://localhost:8080/d", std::nullopt},
                      ValidateCase{"HttpLoopback", "2.0.0", "1.0.0", "http://127.0.0.1/d", std::nullopt},
                      ValidateCase{"HttpIPv6Loopback", "2.0.0", "1.0.0", "http://[::1]:3873/d", std::nullopt},
                      ValidateCase{"LatestBelowMinimum", "1.0.0", "1.0.1", "https://h/", kInvalid},
                      ValidateCase{"LatestTwoNumbers", "1.0", "1.0.0", "https://h/", kInvalid},
                      ValidateCase{"MinimumUnparsable", "1.0.0", "x", "https://h/", kInvalid},
                      ValidateCase{"VersionsBeforeUrl", "1.0", "1.0.0", "ftp://h/", kInvalid},
                      ValidateCase{"HttpElsewhere", "1.0.0", "1.0.0", "http://d.test/", kUnsafe},
                      ValidateCase{"OtherScheme", "1.0.0", "1.0.0", "ftp://d.test/", kUnsafe},
                      ValidateCase{"UserInfo", "1.0.0", "1.0.0", "https://u:p@d.test/", kUnsafe},
                      ValidateCase{"NoHost", "1.0.0", "1.0.0", "/download", kUnsafe}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBodies, LinkStartShortensTheDeviceName) {
  const QJsonObject body = objectOf(requestbody::linkStart(QString(250, 'a'), "1.4.0"));
  EXPECT_EQ(body.value("deviceName").toString(), QString(200, 'a'));
  EXPECT_EQ(body.value("platform").toString(), "mac");
  EXPECT_EQ(body.value("appVersion").toString(), "1.4.0");
  EXPECT_EQ(body.size(), 3);
}

TEST(RequestBodies, LinkStartNeverSplitsACharacter) {
  const QString name = QString(199, 'a') + QString::fromUtf8("\xF0\x9F\x96\xA8");  // a printer emoji: two units
  EXPECT_EQ(objectOf(requestbody::linkStart(name, "1")).value("deviceName").toString(), QString(199, 'a'));
}

TEST(RequestBodies, PollSendsTheLinkBack) {
  const LinkStart start{"L9", QUrl("https://h/l"), "P9", 60};
  EXPECT_EQ(objectOf(start.pollBody()), (QJsonObject{{"linkId", "L9"}, {"pollToken", "P9"}}));
}

TEST(RequestBodies, StatusLeavesOutAnAbsentMessageAndShortensAGivenOne) {
  EXPECT_EQ(objectOf(requestbody::jobStatus(JobState::done, std::nullopt)), (QJsonObject{{"state", "done"}}));
  const QJsonObject failed = objectOf(requestbody::jobStatus(JobState::failed, QString(300, 'm')));
  EXPECT_EQ(failed, (QJsonObject{{"state", "failed"}, {"message", QString(200, 'm')}}));
}

TEST(RequestBodies, EmptyPrinterListIsAnEmptyArray) {
  EXPECT_EQ(objectOf(requestbody::printersUpload({})), (QJsonObject{{"printers", QJsonArray()}}));
}

}  // namespace
}  // namespace sendora
