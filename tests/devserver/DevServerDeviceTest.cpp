/*
 * Checks the endpoints a linked device calls: who is let in, what is stored for the device and
 * which printer lists are refused. Most tests link a device through the fixture, send requests
 * with its token and then read the admin state or the setup page to see the effect. The app
 * version endpoint is the exception, asked without a token.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

class DevServerDevice : public DevServerFixture {};

// Builds an entry with all seven members valid, so a test that alters one member knows that this
// alone causes the refusal.
QJsonObject printer(const QString& name) {
  return QJsonObject{{"name", name},           {"displayName", name + " printer"}, {"isDefault", false},
                     {"state", "idle"},        {"makeModel", "Generic PDF"},       {"stateReason", ""},
                     {"connection", "network"}};
}

// An empty body makes agent() send no bytes and no JSON content type.
struct DeviceRequest {
  const char* method;
  const char* path;
  std::optional<QJsonObject> body;
};

// The bodies are well formed and the poll asks for no wait, so a 401 can only be about the token.
// Job 1 is never created: the token has to be judged before the job is looked up, or the answer
// would differ.
const std::vector<DeviceRequest> kDeviceRequests{
    {"PUT", "/agent/printers", QJsonObject{{"printers", QJsonArray()}}},
    {"POST", "/agent/heartbeat", std::nullopt},
    {"GET", "/agent/jobs/next?wait=0", std::nullopt},
    {"GET", "/agent/jobs/1/document", std::nullopt},
    {"POST", "/agent/jobs/1/status", QJsonObject{{"state", "done"}}},
};

TEST_F(DevServerDevice, EveryDeviceEndpointRefusesMissingUnknownAndRevokedTokens) {
  const Linked revoked = linkDevice();
  admin("/admin/devices/" + revoked.deviceId + "/revoke");
  for (const DeviceRequest& request : kDeviceRequests) {
    // Tries no Authorization header, a token never issued and one that was valid until its device
    // was revoked.
    for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>("nope"),
                                                    std::optional<std::string>(revoked.token)}) {
      const httplib::Result result = agent(request.method, request.path, request.body, token);
      EXPECT_EQ(result->status, 401) << request.path;
      EXPECT_FALSE(json(result).value("error").toString().isEmpty());
    }
  }
}

TEST_F(DevServerDevice, AuthorizationMustBeBearerWithOneSpace) {
  const Linked device = linkDevice();
  // These are a lower-case scheme, two spaces, another scheme and an empty token. The first three
  // carry a valid token, so the form of the header is what gets them refused. They are posted
  // directly because agent() writes the correct form itself.
  for (const std::string& header :
       {"bearer " + device.token, "Bearer  " + device.token, "Basic " + device.token, std::string("Bearer ")}) {
    const httplib::Result result =
        client().Post("/agent/heartbeat", {{"X-Sendora-App-Version", kAppVersion}, {"Authorization", header}}, "", "");
    EXPECT_EQ(result->status, 401) << header;
  }
  // The same token in the correct form is accepted, which rules out the token as the cause above.
  EXPECT_EQ(agent("POST", "/agent/heartbeat", std::nullopt, device.token)->status, 200);
}

TEST_F(DevServerDevice, RemoveOnSetupPageRevokesToken) {
  // The angle brackets show whether the page escapes device names before putting them in its HTML.
  const Linked device = linkDevice(QStringLiteral("Front <desk>"));
  const std::string page = client().Get("/setup")->body;
  EXPECT_NE(page.find("Front &lt;desk&gt;"), std::string::npos);
  EXPECT_NE(page.find("/setup/devices/" + device.deviceId + "/remove"), std::string::npos);

  // The client does not follow redirects by default, so the 303 itself is seen here.
  EXPECT_EQ(client().Post("/setup/devices/" + device.deviceId + "/remove", "", "")->status, 303);
  EXPECT_EQ(agent("POST", "/agent/heartbeat", std::nullopt, device.token)->status, 401);
  EXPECT_EQ(client().Get("/setup")->body.find(device.deviceId), std::string::npos);
  EXPECT_EQ(client().Get("/support")->status, 200);
}

TEST_F(DevServerDevice, StoresPrintersAndHeartbeatPerDevice) {
  const Linked device = linkDevice();
  // Two entries let the comparison below cover their order as well as their members.
  const QJsonArray printers{printer("Office"), printer("Lab")};
  EXPECT_EQ(agent("PUT", "/agent/printers", QJsonObject{{"printers", printers}}, device.token)->status, 200);
  EXPECT_EQ(agent("POST", "/agent/heartbeat", std::nullopt, device.token)->status, 200);

  const QJsonObject stored = state().value("devices").toArray().at(0).toObject();
  EXPECT_EQ(stored.value("printers").toArray(), printers);
  EXPECT_TRUE(stored.value("lastHeartbeat").isString());
}

TEST_F(DevServerDevice, PrinterEntriesNeedTheirSevenMembersWithTheirTypes) {
  const Linked device = linkDevice();
  QJsonObject missing = printer("A");
  missing.remove("connection");
  QJsonObject wrongType = printer("A");
  wrongType.insert("isDefault", "false");
  QJsonObject extra = printer("A");
  extra.insert("color", true);
  QJsonObject badState = printer("A");
  badState.insert("state", "stopped");
  QJsonArray tooMany;
  // The 21 names run from "0" to "20" without a repeat, so the length of the list is the reason
  // for its refusal.
  for (int index = 0; index < 21; ++index) tooMany.append(printer(QString::number(index)));
  for (const QJsonArray& printers :
       {QJsonArray{missing}, QJsonArray{wrongType}, QJsonArray{extra}, QJsonArray{badState},
        QJsonArray{printer("A"), printer("A")}, tooMany, QJsonArray{QJsonValue("Office")}}) {
    EXPECT_EQ(agent("PUT", "/agent/printers", QJsonObject{{"printers", printers}}, device.token)->status, 400)
        << QJsonDocument(printers).toJson().toStdString();
  }
  // A refused list must leave nothing behind, not even its valid entries, such as the first "A" of
  // the duplicate pair.
  EXPECT_EQ(state().value("devices").toArray().at(0).toObject().value("printers").toArray().size(), 0);
}

TEST_F(DevServerDevice, AppVersionIsAbsentUntilConfigured) {
  EXPECT_EQ(agent("GET", "/agent/app-version", std::nullopt)->status, 404);

  DevServerOptions options = shortOptions();
  options.appVersion = AppVersionAnswer{"2.0.0", "1.2.0", "https://example.com/download", "Faster printing"};
  // The answer is part of the options given at construction, so setting it takes a new server. No
  // device is linked here, so none is lost.
  restart(options);
  const httplib::Result result = agent("GET", "/agent/app-version", std::nullopt);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(json(result), (QJsonObject{{"latestVersion", "2.0.0"},
                                       {"minimumVersion", "1.2.0"},
                                       {"downloadUrl", "https://example.com/download"},
                                       {"releaseNotes", "Faster printing"}}));
}

}  // namespace
}  // namespace devserver::testing
