/*
 * Checks that a device URI is sorted by its scheme, in upper or lower case, into usb, network,
 * bluetooth or other.
 */
#include <gtest/gtest.h>

#include <QString>
#include <utility>
#include <vector>

#include "printing/ConnectionKinds.h"

using namespace sendora;

TEST(Connection, ClassifiesSchemes) {
  const std::vector<std::pair<QString, QString>> cases{
      {"usb://Acme/1", "usb"},  {"USB://x", "usb"},       {"dnssd://x", "network"},
      {"ipps://x", "network"},  {"bt://x", "bluetooth"},  {"bluetooth:x", "bluetooth"},
      {"ipp", "other"},         {"mynet://x", "network"}, {"file:///dev/null", "other"},
      {"///dev/null", "other"}, {"lpd://x", "network"},   {"serial:/dev/ttyS0", "other"}};
  for (const auto& [uri, expected] : cases) EXPECT_EQ(printerparsing::connection(uri), expected) << uri.toStdString();
}
