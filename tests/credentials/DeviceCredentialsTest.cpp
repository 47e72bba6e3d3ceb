/*
 * Checks the JSON in which device credentials are stored, and the texts of the errors around it. A
 * round trip must give equal credentials, and error texts must help without showing the token.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "credentials/DeviceCredentials.h"
#include "credentials/KeychainError.h"
#include "support/DecodingError.h"
#include "support/JsonReader.h"

namespace sendora {
namespace {

TEST(DeviceCredentials, StoredFormHasExactlyTheThreeMembers) {
  const DeviceCredentials credentials{"device-1", "token-1", "Office"};
  const QByteArray stored = credentials.toStoredForm();

  const QJsonObject object = QJsonDocument::fromJson(stored).object();
  // QJsonObject returns its keys sorted, so the order in which they were written does not matter.
  // An additional member would fail the comparison.
  EXPECT_EQ(object.keys(), (QStringList{"deviceId", "deviceName", "deviceToken"}));
  EXPECT_TRUE(DeviceCredentials::fromStoredForm(stored) == credentials);
}

TEST(DeviceCredentials, DecodingErrorNamesTheMemberButNotTheToken) {
  try {
    // The token is valid and the name is a number, so decoding fails while a token is at hand.
    DeviceCredentials::fromStoredForm(R"({"deviceId":"d","deviceToken":"secret-token-value","deviceName":7})");
    FAIL() << "decoded a number as the device name";
  } catch (const DecodingError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("deviceName"), std::string::npos);
    EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
  }
}

TEST(KeychainError, DescriptionCarriesTheStatusInDecimal) {
  EXPECT_STREQ(KeychainError(-25308).what(), "Keyring operation failed (-25308).");
  EXPECT_STREQ(KeychainError(0).what(), "Keyring operation failed (0).");
}

}  // namespace
}  // namespace sendora
