/*
 * Drives the device link flow over HTTP against a running dev server. A start request yields a
 * link id and a poll token, a decision then arrives through an admin route or the link's own page,
 * and polling with both values reports the outcome. The JSON object answered to startLink()
 * carries a test from step to step: linkPath() takes the id from it and pollLink() is given the
 * whole object. Approval hands out credentials on one poll, so the order of polls matters.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <thread>
#include <utility>
#include <vector>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

class DevServerLink : public DevServerFixture {};

std::string linkPath(const QJsonObject& start, const std::string& action) {
  return "/admin/links/" + start.value("linkId").toString().toStdString() + "/" + action;
}

TEST_F(DevServerLink, StartAnswersLinkOnOwnOriginWithLifetime) {
  const QJsonObject start = json(startLink());
  const QString linkId = start.value("linkId").toString();
  EXPECT_FALSE(linkId.isEmpty());
  EXPECT_EQ(start.value("linkUrl").toString().toStdString(), server_->origin() + "/link/" + linkId.toStdString());
  EXPECT_FALSE(start.value("pollToken").toString().isEmpty());
  EXPECT_EQ(start.value("expiresIn").toInteger(), 600);
  EXPECT_NE(json(startLink()).value("linkId"), start.value("linkId"));
}

TEST_F(DevServerLink, PendingUntilApprovedThenCredentialsOnceThenConsumed) {
  const QJsonObject start = json(startLink());
  EXPECT_EQ(json(pollLink(start)), (QJsonObject{{"state", "pending"}}));
  admin(linkPath(start, "approve"));

  // This poll also consumes the link, so its answer is kept: the next one says only that the link
  // is consumed, without id or token.
  const QJsonObject approved = json(pollLink(start));
  EXPECT_EQ(approved.value("approved"), QJsonValue(true));
  EXPECT_FALSE(approved.value("deviceId").toString().isEmpty());
  EXPECT_GE(approved.value("deviceToken").toString().size(), 32);
  EXPECT_EQ(json(pollLink(start)), (QJsonObject{{"state", "consumed"}}));

  const QJsonObject device = state().value("devices").toArray().at(0).toObject();
  EXPECT_EQ(device.value("deviceId"), approved.value("deviceId"));
  EXPECT_EQ(device.value("deviceName"), QJsonValue("Office Mac"));
}

// The agent takes pages of its own origin only: whichever loopback name it
// reached the service at, its pages are named with it.
TEST_F(DevServerLink, ApprovalPageIsNamedWithTheLoopbackHostTheRequestCameIn) {
  const std::string port = server_->origin().substr(server_->origin().rfind(':'));
  // The first three hosts are loopback names with the server's port and come back in the link. The
  // last two, a foreign name and a loopback name with another port, fall back to the server's own
  // origin.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"localhost" + port, "http://localhost" + port},
      {"127.0.0.1" + port, "http://127.0.0.1" + port},
      {"[::1]" + port, "http://[::1]" + port},
      {"print.example.com" + port, server_->origin()},
      {"localhost:1", server_->origin()},
  };
  const QJsonObject body{{"deviceName", "Office"}, {"platform", "mac"}, {"appVersion", kAppVersion}};
  for (const auto& [host, origin] : cases) {
    const httplib::Headers headers{{"X-Sendora-App-Version", kAppVersion}, {"Host", host}};
    const QJsonObject start = json(
        client().Post("/agent/link/start", headers, QJsonDocument(body).toJson().toStdString(), "application/json"));
    EXPECT_EQ(start.value("linkUrl").toString().toStdString(),
              origin + "/link/" + start.value("linkId").toString().toStdString())
        << host;
  }
}

TEST_F(DevServerLink, DeniedLinkAnswersDenied) {
  const QJsonObject start = json(startLink());
  admin(linkPath(start, "deny"));
  EXPECT_EQ(json(pollLink(start)), (QJsonObject{{"state", "denied"}}));
}

TEST_F(DevServerLink, LinkExpiresAfterLifetimeAndCannotBeApprovedThen) {
  DevServerOptions options = shortOptions();
  options.linkLifetime = std::chrono::milliseconds(150);
  restart(options);
  const QJsonObject start = json(startLink());
  // The answer counts whole seconds, so a lifetime of 150 ms comes out as 0.
  EXPECT_EQ(start.value("expiresIn").toInteger(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EXPECT_EQ(json(pollLink(start)), (QJsonObject{{"state", "expired"}}));
  EXPECT_EQ(client().Post(linkPath(start, "approve"), "", "")->status, 409);
}

TEST_F(DevServerLink, WrongPollTokenOrUnknownLinkIsForbidden) {
  const QJsonObject start = json(startLink());
  // Approved first, so credentials are ready to be handed out and the 403 answers come from the
  // mismatched pairs.
  admin(linkPath(start, "approve"));
  const QJsonObject wrongToken{{"linkId", start.value("linkId")}, {"pollToken", "0123"}};
  const QJsonObject unknownLink{{"linkId", "abc"}, {"pollToken", start.value("pollToken")}};
  for (const QJsonObject& attempt : {wrongToken, unknownLink}) {
    const httplib::Result result = pollLink(attempt);
    EXPECT_EQ(result->status, 403);
    EXPECT_FALSE(json(result).value("error").toString().isEmpty());
  }
  // The refused attempts must not have used up the credentials: the right pair still gets them.
  EXPECT_EQ(json(pollLink(start)).value("approved"), QJsonValue(true));
}

TEST_F(DevServerLink, PageEscapesDeviceNameAndItsButtonsDecide) {
  const QJsonObject start = json(startLink(QStringLiteral("<script>alert('x')</script> & \"Mac\"")));
  const std::string page = "/link/" + start.value("linkId").toString().toStdString();
  const std::string html = client().Get(page)->body;
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;Mac&quot;"), std::string::npos);
  // Searches the whole page, so a plain script element of the page's own would fail here as well.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("Approve"), std::string::npos);
  EXPECT_NE(html.find("Deny"), std::string::npos);

  const httplib::Result decided = client().Post(page + "/approve", "", "application/x-www-form-urlencoded");
  // 303 makes a browser fetch the page with GET after the form post, so reloading it does not send
  // the decision again.
  EXPECT_EQ(decided->status, 303);
  EXPECT_EQ(decided->get_header_value("Location"), page);
  EXPECT_EQ(json(pollLink(start)).value("approved"), QJsonValue(true));
  EXPECT_EQ(client().Get("/link/0000")->status, 404);
}

}  // namespace
}  // namespace devserver::testing
