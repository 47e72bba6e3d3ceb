#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonObject>
#include <memory>
#include <optional>
#include <string>

#include "devserver/DevServer.h"

namespace devserver::testing {

// A development service on a free loopback port, with a short hold and link
// lifetime so that waits stay in fractions of a second.
class DevServerFixture : public ::testing::Test {
 protected:
  static constexpr auto kAppVersion = "1.4.0";

  struct Linked {
    std::string deviceId;
    std::string token;
  };

  void SetUp() override;
  void TearDown() override;
  // Restarts the service with other options.
  void restart(DevServerOptions options);
  static DevServerOptions shortOptions();

  httplib::Client client() const;
  // An agent request: the version header, a JSON body when given, the
  // bearer token when given.
  httplib::Result agent(const std::string& method, const std::string& path, const std::optional<QJsonObject>& body,
                        const std::optional<std::string>& token = std::nullopt) const;
  httplib::Result startLink(const QString& deviceName = QStringLiteral("Office Mac")) const;
  httplib::Result pollLink(const QJsonObject& start) const;
  void admin(const std::string& path, const std::string& body = {}, const std::string& type = "application/json") const;
  Linked linkDevice(const QString& deviceName = QStringLiteral("Office Mac")) const;
  qint64 enqueue(const std::string& deviceId, const std::string& document = "%PDF-1.4 test") const;
  QJsonObject state() const;

  static QJsonObject json(const httplib::Result& result);

  std::unique_ptr<DevServer> server_;
};

}  // namespace devserver::testing
