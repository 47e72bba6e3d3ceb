/*
 * Runs a fresh service for each test and wraps its HTTP interface in short helpers. Requests from
 * a device go through agent(), which adds the headers, while admin() and enqueue() act from the
 * operator's side. linkDevice() combines both into the full linking sequence and returns the
 * credentials that later calls need.
 */
#include "DevServerFixture.h"

#include <QJsonDocument>

namespace devserver::testing {

void DevServerFixture::SetUp() { restart(shortOptions()); }

void DevServerFixture::TearDown() { server_.reset(); }

void DevServerFixture::restart(DevServerOptions options) {
  // The old server is destroyed before its successor is built. Devices linked earlier belonged to
  // it, so link again after a restart.
  server_.reset();
  server_ = std::make_unique<DevServer>(std::move(options));
  server_->start();
}

DevServerOptions DevServerFixture::shortOptions() {
  DevServerOptions options;
  // Port 0 lets the system pick a free port; read the address from origin() after start.
  options.port = 0;
  // Caps a held poll at 300 ms, however long the request asks to wait.
  options.maxHold = std::chrono::milliseconds(300);
  return options;
}

httplib::Client DevServerFixture::client() const {
  httplib::Client client(server_->origin());
  // A poll held longer than ten seconds fails on the client's side, so tests with a longer hold
  // must end it sooner.
  client.set_read_timeout(10);
  return client;
}

httplib::Result DevServerFixture::agent(const std::string& method, const std::string& path,
                                        const std::optional<QJsonObject>& body,
                                        const std::optional<std::string>& token) const {
  httplib::Headers headers{{"X-Sendora-App-Version", kAppVersion}};
  if (token) headers.emplace("Authorization", "Bearer " + *token);
  const std::string bytes = body ? QJsonDocument(*body).toJson().toStdString() : std::string();
  const std::string type = body ? "application/json" : "";
  httplib::Client http = client();
  if (method == "GET") return http.Get(path, headers);
  if (method == "PUT") return http.Put(path, headers, bytes, type);
  // Any method other than GET or PUT is sent as POST.
  return http.Post(path, headers, bytes, type);
}

httplib::Result DevServerFixture::startLink(const QString& deviceName) const {
  return agent("POST", "/agent/link/start",
               QJsonObject{{"deviceName", deviceName}, {"platform", "mac"}, {"appVersion", kAppVersion}});
}

httplib::Result DevServerFixture::pollLink(const QJsonObject& start) const {
  return agent("POST", "/agent/link/poll",
               QJsonObject{{"linkId", start.value("linkId")}, {"pollToken", start.value("pollToken")}});
}

void DevServerFixture::admin(const std::string& path, const std::string& body, const std::string& type) const {
  const httplib::Result result = client().Post(path, body, type);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
}

DevServerFixture::Linked DevServerFixture::linkDevice(const QString& deviceName) const {
  const QJsonObject start = json(startLink(deviceName));
  // The approval must come between start and poll, because the poll then returns the device's id
  // and token.
  admin("/admin/links/" + start.value("linkId").toString().toStdString() + "/approve");
  const QJsonObject poll = json(pollLink(start));
  return Linked{poll.value("deviceId").toString().toStdString(), poll.value("deviceToken").toString().toStdString()};
}

qint64 DevServerFixture::enqueue(const std::string& deviceId, const std::string& document) const {
  const httplib::Result result =
      client().Post("/admin/jobs?printer=Office&title=Report&copies=2&device=" + deviceId, document, "application/pdf");
  return json(result).value("jobId").toInteger();
}

QJsonObject DevServerFixture::state() const { return json(client().Get("/admin/state")); }

QJsonObject DevServerFixture::json(const httplib::Result& result) {
  // A failed request gives an empty object, as does a body that is not a JSON object, so lookups
  // yield defaults such as 0.
  if (!result) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
}

}  // namespace devserver::testing
