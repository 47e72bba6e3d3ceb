/*
 * Checks at the HTTP level what the development service accepts and refuses. A table of malformed
 * agent requests runs against one linked device and one queued job, and the job must come out
 * untouched. Further tests cover a well-formed request, the document size limit, the loopback
 * address check and the no-delay setting of the service's connections. Requests go straight
 * through httplib, so headers and bodies can be wrong in ways a proper client would not send.
 */
#include <QJsonObject>

#include "DevServerFixture.h"
#include "devserver/AdminRoutes.h"
#include "harness/ProcessProbe.h"

namespace devserver::testing {
namespace {

class DevServerRequest : public DevServerFixture {};

constexpr auto kLinkStart = "/agent/link/start";
// Its appVersion must equal kAppVersion, which is sent as the version header; if they drift apart,
// the well-formed test breaks and rows using this body are refused for the wrong reason.
constexpr auto kGoodStart = R"({"deviceName":"Mac","platform":"mac","appVersion":"1.4.0"})";

// One request and the status it must get. GET rows leave body and contentType empty, because the
// GET call passes neither on.
struct Malformed {
  const char* what;
  const char* method;
  std::string path;
  // Owned by the row, since some bodies are put together at run time, such as the 201-letter name;
  // a pointer into such a temporary would dangle.
  std::string body;
  const char* contentType;
  bool withVersion;
  bool withToken;
  int status;
};

// Each row is built to break one rule, so that its status speaks for that rule: 405 for the wrong
// method, 413 for the oversized body, 400 for the rest. The oversized body is 2 MiB of spaces,
// which is not valid JSON either, so 413 shows that size is judged ahead of content.
const std::vector<Malformed> kMalformed{
    {"no version header", "POST", kLinkStart, kGoodStart, "application/json", false, false, 400},
    {"body not declared JSON", "POST", kLinkStart, kGoodStart, "text/plain", true, false, 400},
    {"broken JSON", "POST", kLinkStart, R"({"deviceName":)", "application/json", true, false, 400},
    {"array body", "POST", kLinkStart, "[]", "application/json", true, false, 400},
    {"empty body", "POST", kLinkStart, "", "application/json", true, false, 400},
    {"missing member", "POST", kLinkStart, R"({"platform":"mac","appVersion":"1.4.0"})", "application/json", true,
     false, 400},
    {"name of wrong type", "POST", kLinkStart, R"({"deviceName":7,"platform":"mac","appVersion":"1.4.0"})",
     "application/json", true, false, 400},
    {"null name", "POST", kLinkStart, R"({"deviceName":null,"platform":"mac","appVersion":"1.4.0"})",
     "application/json", true, false, 400},
    {"other platform", "POST", kLinkStart, R"({"deviceName":"Mac","platform":"linux","appVersion":"1.4.0"})",
     "application/json", true, false, 400},
    {"version differs from header", "POST", kLinkStart, R"({"deviceName":"Mac","platform":"mac","appVersion":"1.3.0"})",
     "application/json", true, false, 400},
    {"unknown member", "POST", kLinkStart, R"({"deviceName":"Mac","platform":"mac","appVersion":"1.4.0","extra":1})",
     "application/json", true, false, 400},
    {"name too long", "POST", kLinkStart,
     R"({"deviceName":")" + std::string(201, 'a') + R"(","platform":"mac","appVersion":"1.4.0"})", "application/json",
     true, false, 400},
    {"token on a link request", "POST", kLinkStart, kGoodStart, "application/json", true, true, 400},
    {"poll token of wrong type", "POST", "/agent/link/poll", R"({"linkId":"ab","pollToken":12})", "application/json",
     true, false, 400},
    {"unknown job state", "POST", "/agent/jobs/1/status", R"({"state":"paused"})", "application/json", true, true, 400},
    {"null message", "POST", "/agent/jobs/1/status", R"({"state":"done","message":null})", "application/json", true,
     true, 400},
    {"message of wrong type", "POST", "/agent/jobs/1/status", R"({"state":"done","message":5})", "application/json",
     true, true, 400},
    {"printers not an array", "PUT", "/agent/printers", R"({"printers":{}})", "application/json", true, true, 400},
    {"wait not a number", "GET", "/agent/jobs/next?wait=soon", "", "", true, true, 400},
    {"body on heartbeat", "POST", "/agent/heartbeat", "{}", "application/json", true, true, 400},
    {"wrong method", "GET", kLinkStart, "", "", true, false, 405},
    {"oversized JSON body", "POST", kLinkStart, std::string(2 * 1024 * 1024, ' '), "application/json", true, false,
     413},
};

TEST_F(DevServerRequest, MalformedRequestsGetShortJsonError) {
  // Rows with a token need one from a linked device, or they could be refused for the token
  // instead of their own mistake.
  const Linked device = linkDevice();
  enqueue(device.deviceId);
  for (const Malformed& row : kMalformed) {
    httplib::Headers headers;
    if (row.withVersion) headers.emplace("X-Sendora-App-Version", kAppVersion);
    if (row.withToken) headers.emplace("Authorization", "Bearer " + device.token);
    httplib::Client http = client();
    // Any method other than GET and PUT goes out as POST, so a row with another method needs a
    // branch here.
    const httplib::Result result = std::string(row.method) == "GET" ? http.Get(row.path, headers)
                                   : std::string(row.method) == "PUT"
                                       ? http.Put(row.path, headers, row.body, row.contentType)
                                       : http.Post(row.path, headers, row.body, row.contentType);
    // Stops the test when no answer came, because the next line dereferences the result.
    ASSERT_TRUE(result) << row.what;
    EXPECT_EQ(result->status, row.status) << row.what;
    EXPECT_FALSE(json(result).value("error").toString().isEmpty()) << row.what;
  }
  // Refused status reports must leave no trace: {"state":"done","message":null} has a valid state,
  // yet that state may not be recorded.
  EXPECT_TRUE(state().value("jobs").toArray().at(0).toObject().value("statuses").toArray().isEmpty());
}

TEST_F(DevServerRequest, WellFormedLinkStartPasses) {
  // The charset parameter must not keep the body from counting as JSON.
  const httplib::Result result = client().Post(kLinkStart, {{"X-Sendora-App-Version", kAppVersion}}, kGoodStart,
                                               "application/json; charset=utf-8");
  EXPECT_EQ(result->status, 200);
}

TEST_F(DevServerRequest, DocumentUploadAboveSixteenMebibytesIsRefused) {
  const Linked device = linkDevice();
  // One byte over the limit, the smallest size that must be refused.
  const std::string oversized(AdminRoutes::kDocumentLimit + 1, 'x');
  const httplib::Result result =
      client().Post("/admin/jobs?printer=Office&device=" + device.deviceId, oversized, "application/pdf");
  EXPECT_EQ(result->status, 413);
  EXPECT_TRUE(state().value("jobs").toArray().isEmpty());
}

// Calls the check directly, without a service. All of 127.x.x.x counts, also in its IPv6-mapped
// form, while the name "localhost" does not: the text must be an address.
TEST(DevServerAdmin, AnswersLoopbackAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> addresses{
      {"127.0.0.1", true}, {"127.8.9.10", true},    {"::1", true},      {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false}, {"192.168.1.20", false}, {"fe80::1", false}, {"::ffff:10.0.0.1", false},
      {"", false},         {"localhost", false},
  };
  for (const auto& [address, loopback] : addresses) EXPECT_EQ(AdminRoutes::isLoopback(address), loopback) << address;
}

// Small answers leave at once: the service's connections send without
// waiting for the agent's acknowledgement of what went before.
TEST_F(DevServerRequest, ConnectionsSendSmallAnswersAtOnce) {
  httplib::Client connection = client();
  // Keeps the connection open after the answer, so that there is still a socket to inspect below.
  connection.set_keep_alive(true);
  ASSERT_TRUE(connection.Get("/agent/app-version"));
  const int port = std::stoi(server_->origin().substr(server_->origin().rfind(':') + 1));
  const QList<bool> noDelay = sendora::harness::ProcessProbe::ownNoDelayOn(port);
  // The service's end of the connection; the client's end is on another port.
  EXPECT_EQ(noDelay, QList<bool>{true});
}

}  // namespace
}  // namespace devserver::testing
