/*
 * Drives a running development service through AdminClient and checks each effect in the state
 * read back from the service, or in the std::runtime_error the client throws. The fixture's tests
 * build a fresh client from the server's origin for every call, so what lasts between calls is the
 * service's state. The last test starts no service and checks the message for an unreachable one.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <sstream>

#include "DevServerFixture.h"
#include "devserver/AdminClient.h"

namespace devserver::testing {
namespace {

// The typed admin client the tests, the harness and the subcommands drive
// the service with.
class AdminClientTest : public DevServerFixture {
 protected:
  AdminClient admin() const { return AdminClient(server_->origin()); }

  // With no jobs, at(0) gives an undefined value and so an empty object: the comparisons then fail
  // instead of crashing.
  QJsonObject onlyJob() const { return state().value("jobs").toArray().at(0).toObject(); }
};

TEST_F(AdminClientTest, EnqueuesJobsWithTheirDetails) {
  const Linked device = linkDevice();
  const qint64 jobId = admin().enqueue({"Office", "%PDF-1.4 letter", "Letter", 2, device.deviceId});
  EXPECT_EQ(onlyJob().value("jobId").toInteger(), jobId);
  EXPECT_EQ(onlyJob().value("title"), "Letter");
  EXPECT_EQ(onlyJob().value("copies"), 2);
  EXPECT_EQ(onlyJob().value("printerName"), "Office");
  admin().redeliver(jobId);
  // Only one job was queued, so the next number names none.
  EXPECT_THROW(admin().redeliver(jobId + 1), std::runtime_error);
}

// A service may hand out any title; the tests need ones no request line
// could carry.
TEST_F(AdminClientTest, EnqueuesATitleLongerThanAnAddressTakes) {
  const Linked device = linkDevice();
  const std::string title(1'000'000, 'T');
  admin().enqueue({"Office", "%PDF-1.4 letter", title, std::nullopt, device.deviceId});
  EXPECT_EQ(onlyJob().value("title").toString().size(), 1'000'000);
  // The document is counted apart from the title: "%PDF-1.4" is 8 bytes, the space 1 and "letter"
  // 6.
  EXPECT_EQ(onlyJob().value("documentBytes"), 15);
}

TEST_F(AdminClientTest, DecidesLinksAndRevokesDevices) {
  const QJsonObject start = json(startLink());
  std::ostringstream out;
  admin().approvePending(out);
  EXPECT_NE(out.str().find("Approved link " + start.value("linkId").toString().toStdString()), std::string::npos);
  // approvePending has already decided this link, so even the opposite decision must throw.
  EXPECT_THROW(admin().decideLink(start.value("linkId").toString().toStdString(), false), std::runtime_error)
      << "a link decided once is decided";

  const Linked device = linkDevice();
  admin().revoke(device.deviceId);
  for (const QJsonValue& value : state().value("devices").toArray()) {
    if (value.toObject().value("deviceId").toString().toStdString() == device.deviceId) {
      EXPECT_TRUE(value.toObject().value("revoked").toBool());
    }
  }
}

TEST_F(AdminClientTest, AddsAndClearsFaults) {
  admin().addFault(QJsonObject{{"kind", "reset"}, {"prefix", "/agent/heartbeat"}, {"count", 2}});
  EXPECT_EQ(admin().state().value("faults").toArray().size(), 1);
  EXPECT_THROW(admin().addFault(QJsonObject{{"kind", "nonsense"}}), std::runtime_error);
  admin().clearFaults();
  EXPECT_TRUE(admin().state().value("faults").toArray().isEmpty());
}

TEST(AdminClient, SaysWhichServiceItCannotReach) {
  try {
    AdminClient("http://127.0.0.1:1").state();
    // Reached only when state() returns; without it a missing exception would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot reach the development service at http://127.0.0.1:1");
  }
}

}  // namespace
}  // namespace devserver::testing
