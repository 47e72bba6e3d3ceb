#include <gtest/gtest.h>

#include <cmath>

#include "client/AgentClient.h"
#include "client/AgentError.h"

namespace sendora {
namespace {

struct OriginCase {
  const char* name;
  QString text;
  std::optional<QString> origin;  // absent: refused as unsafe
};

class ServerOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ServerOrigin, IsNormalisedOrRefused) {
  const OriginCase& c = GetParam();
  if (c.origin) {
    EXPECT_EQ(AgentClient::serverURL(c.text).toString(QUrl::FullyEncoded), *c.origin);
    return;
  }
  try {
    AgentClient::serverURL(c.text);
    FAIL() << "accepted";
  } catch (const AgentError& error) {
    EXPECT_EQ(error, AgentError::unsafeURL());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerOrigin,
    ::testing::Values(OriginCase{"Https", "https://sendora.test", "https://sendora.test"},
                      OriginCase{"HttpsTrailingSlash", "https://sendora.test/", "https://sendora.test"},
                      OriginCase{"UpperCaseHostAndPort", "https://Print.Sendora.TEST:8443",
                                 "https://print.sendora.test:8443"},
                      OriginCase{"HttpLocalhost", "http://localhost:3873", "http://localhost:3873"},
                      OriginCase{"HttpLoopback", "http://127.0.0.1:1/", "http://127.0.0.1:1"},
                      OriginCase{"HttpIPv6Loopback", "http://[::1]:3873", "http://[::1]:3873"},
                      OriginCase{"HttpElsewhere", "http://sendora.test", std::nullopt},
                      OriginCase{"HttpLookalike", "http://localhost.sendora.test", std::nullopt},
                      OriginCase{"FurtherPath", "https://sendora.test/api", std::nullopt},
                      OriginCase{"DoubleSlashPath", "https://sendora.test//", std::nullopt},
                      OriginCase{"User", "https://me@sendora.test", std::nullopt},
                      OriginCase{"EmptyUser", "https://@sendora.test", std::nullopt},
                      OriginCase{"UserAndPassword", "https://me:pw@sendora.test", std::nullopt},
                      OriginCase{"Query", "https://sendora.test/?a=1", std::nullopt},
                      OriginCase{"EmptyQuery", "https://sendora.test?", std::nullopt},
                      OriginCase{"Fragment", "https://sendora.test#top", std::nullopt},
                      OriginCase{"NoHost", "https:///agent", std::nullopt},
                      OriginCase{"Relative", "/agent", std::nullopt}, OriginCase{"Empty", "", std::nullopt},
                      OriginCase{"OtherScheme", "ftp://sendora.test", std::nullopt},
                      OriginCase{"Unparsable", "https://sendora test", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct SameOriginCase {
  const char* name;
  QString origin;
  QString url;
  bool same;
};

class SameOrigin : public ::testing::TestWithParam<SameOriginCase> {};

TEST_P(SameOrigin, ComparesSchemeHostAndEffectivePort) {
  const SameOriginCase& c = GetParam();
  const AgentClient client(AgentClient::serverURL(c.origin), nullptr, "1.0.0");
  EXPECT_EQ(client.isSameOrigin(QUrl(c.url)), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameOrigin,
    ::testing::Values(SameOriginCase{"HostCaseAndAnyPath", "https://sendora.test", "https://SENDORA.test/a/b?c", true},
                      SameOriginCase{"ExplicitDefaultPort", "https://sendora.test", "https://sendora.test:443/", true},
                      SameOriginCase{"OtherPort", "https://sendora.test", "https://sendora.test:8443/", false},
                      SameOriginCase{"OtherScheme", "https://sendora.test", "http://sendora.test:443/", false},
                      SameOriginCase{"OtherHost", "https://sendora.test", "https://evil.test/", false},
                      SameOriginCase{"UserAndPassword", "https://sendora.test", "https://u:p@sendora.test/", false},
                      SameOriginCase{"Relative", "https://sendora.test", "/agent/jobs/1/document", false},
                      SameOriginCase{"LocalSamePort", "http://localhost:3873", "http://localhost:3873/x", true},
                      SameOriginCase{"LocalNoPort", "http://localhost:3873", "http://localhost/x", false},
                      SameOriginCase{"IPv6Loopback", "http://[::1]:3873", "http://[0:0::1]:3873/x", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RetryAfterCase {
  const char* name;
  QByteArray value;
  std::optional<double> seconds;
};

class RetryAfter : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfter, ReadsTheWholeValueAsACNumber) {
  const RetryAfterCase& c = GetParam();
  EXPECT_EQ(AgentClient::retryAfterSeconds(c.value), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfter,
    ::testing::Values(RetryAfterCase{"Whole", "120", 120.0}, RetryAfterCase{"Fraction", "1.5", 1.5},
                      RetryAfterCase{"Signed", "-3", -3.0}, RetryAfterCase{"Exponent", "2e1", 20.0},
                      RetryAfterCase{"Hexadecimal", "0x10", 16.0}, RetryAfterCase{"Infinity", "inf", INFINITY},
                      RetryAfterCase{"HttpDate", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                      RetryAfterCase{"Empty", "", std::nullopt}, RetryAfterCase{"LeadingSpace", " 5", std::nullopt},
                      RetryAfterCase{"LeadingTab", "\t5", std::nullopt},
                      RetryAfterCase{"TrailingSpace", "5 ", std::nullopt},
                      RetryAfterCase{"DecimalComma", "1,5", std::nullopt},
                      RetryAfterCase{"TrailingText", "5s", std::nullopt},
                      RetryAfterCase{"EmbeddedNul",
                                     QByteArray("5\0"
                                                "1",
                                                3),
                                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentErrorText, HttpNamesTheStatus) {
  EXPECT_STREQ(AgentError::http(503).what(), "Sendora server returned HTTP 503.");
}

}  // namespace
}  // namespace sendora
