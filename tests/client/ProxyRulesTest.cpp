#include <gtest/gtest.h>

#include "ClientTestSupport.h"

namespace sendora {
namespace {

using Variables = QMap<QByteArray, QByteArray>;

constexpr auto kNone = "none";

struct ProxyCase {
  const char* name;
  Variables variables;
  QString url;
  // As described: "http://host:port", "none", or "invalid" for a setting that cannot be used.
  QString proxy;
  QString user = {};
  QString password = {};
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyChoice : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyChoice, FollowsTheEnvironmentAsCurlDoes) {
  const ProxyCase& c = GetParam();
  const ProxyRules rules = testing::proxiesOf(c.variables);
  const QUrl url(c.url);
  EXPECT_EQ(rules.describe(url), c.proxy);
  const QNetworkProxy proxy = rules.proxyFor(url);
  EXPECT_EQ(proxy.type(), c.proxy == kNone ? QNetworkProxy::NoProxy : QNetworkProxy::HttpProxy);
  EXPECT_EQ(proxy.user(), c.user);
  EXPECT_EQ(proxy.password(), c.password);
  EXPECT_EQ(rules.problemFor(url).has_value(), c.proxy == "invalid");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoice,
    ::testing::Values(
        ProxyCase{"NothingSet", {}, "https://sendora.test", kNone},
        ProxyCase{"HttpsProxyForHttps",
                  {{"https_proxy", "http://proxy.test:3128"}},
                  "https://sendora.test",
                  "http://proxy.test:3128"},
        ProxyCase{
            "HttpProxyNeverCarriesHttps", {{"http_proxy", "http://proxy.test:3128"}}, "https://sendora.test", kNone},
        ProxyCase{"HttpProxyForHttpWithoutScheme",
                  {{"http_proxy", "proxy.test:8080"}},
                  "http://127.0.0.1:3873",
                  "http://proxy.test:8080"},
        ProxyCase{"AllProxyWithoutSchemeVariable",
                  {{"all_proxy", "http://all.test:1"}},
                  "https://sendora.test",
                  "http://all.test:1"},
        ProxyCase{"SchemeVariableBeforeAllProxy",
                  {{"https_proxy", "http://tls.test:1"}, {"ALL_PROXY", "http://all.test:2"}},
                  "https://sendora.test",
                  "http://tls.test:1"},
        ProxyCase{"LowerCaseWins",
                  {{"https_proxy", "http://lower.test:1"}, {"HTTPS_PROXY", "http://upper.test:2"}},
                  "https://sendora.test",
                  "http://lower.test:1"},
        ProxyCase{
            "UpperCaseAlone", {{"HTTP_PROXY", "http://upper.test:2"}}, "http://localhost:3873", "http://upper.test:2"},
        ProxyCase{"EmptyCountsAsUnset",
                  {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper.test:2"}},
                  "https://sendora.test",
                  "http://upper.test:2"},
        ProxyCase{"CurlsDefaultPort",
                  {{"https_proxy", "http://proxy.test"}},
                  "https://sendora.test",
                  "http://proxy.test:1080"},
        ProxyCase{"CredentialsPercentDecodedAndNeverDescribed",
                  {{"https_proxy", "http://us%40er:p%3Ass%20w@proxy.test:3128"}},
                  "https://sendora.test",
                  "http://proxy.test:3128",
                  "us@er",
                  "p:ss w"},
        ProxyCase{"IPv6Proxy", {{"https_proxy", "http://[::1]:3128"}}, "https://sendora.test", "http://[::1]:3128"},
        ProxyCase{"NoProxyHost",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "sendora.test"}},
                  "https://sendora.test",
                  kNone},
        ProxyCase{"NoProxyDomainCoversSubdomains",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "sendora.test"}},
                  "https://print.sendora.test",
                  kNone},
        ProxyCase{"NoProxyLeadingDotCoversTheDomainItself",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", ".sendora.test"}},
                  "https://sendora.test",
                  kNone},
        ProxyCase{"NoProxyIsNoMereSuffix",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "sendora.test"}},
                  "https://notsendora.test",
                  "http://proxy.test:1"},
        ProxyCase{"NoProxyUpperCaseAndSpacedList",
                  {{"https_proxy", "http://proxy.test:1"}, {"NO_PROXY", "other.test, Sendora.TEST "}},
                  "https://sendora.test",
                  kNone},
        ProxyCase{"NoProxyLowerCaseWins",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "other.test"}, {"NO_PROXY", "sendora.test"}},
                  "https://sendora.test",
                  "http://proxy.test:1"},
        ProxyCase{"NoProxyEverything",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "*"}},
                  "https://sendora.test",
                  kNone},
        ProxyCase{"NoProxyAddress",
                  {{"http_proxy", "http://proxy.test:1"}, {"no_proxy", "127.0.0.1"}},
                  "http://127.0.0.1:3873",
                  kNone},
        ProxyCase{"NoProxyAddressIsNoSuffix",
                  {{"http_proxy", "http://proxy.test:1"}, {"no_proxy", "0.0.1"}},
                  "http://127.0.0.1:3873",
                  "http://proxy.test:1"},
        ProxyCase{"NoProxyRange",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "10.0.0.0/8"}},
                  "https://10.1.2.3",
                  kNone},
        ProxyCase{"NoProxyOutsideTheRange",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "10.0.0.0/8"}},
                  "https://11.1.2.3",
                  "http://proxy.test:1"},
        ProxyCase{"NoProxyIPv6InBrackets",
                  {{"http_proxy", "http://proxy.test:1"}, {"no_proxy", "[::1]"}},
                  "http://[::1]:3873",
                  kNone},
        ProxyCase{"NoProxyIPv6Bare",
                  {{"http_proxy", "http://proxy.test:1"}, {"no_proxy", "::1"}},
                  "http://[::1]:3873",
                  kNone},
        ProxyCase{"NoProxyPortThatMatches",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "sendora.test:443"}},
                  "https://sendora.test",
                  kNone},
        ProxyCase{"NoProxyPortThatDoesNot",
                  {{"https_proxy", "http://proxy.test:1"}, {"no_proxy", "sendora.test:443"}},
                  "https://sendora.test:8443",
                  "http://proxy.test:1"},
        ProxyCase{"OtherProxySchemeIsInvalid",
                  {{"https_proxy", "socks5://proxy.test:1080"}},
                  "https://sendora.test",
                  "invalid"},
        ProxyCase{"ProxyWithoutHostIsInvalid", {{"all_proxy", "http://:3128"}}, "https://sendora.test", "invalid"},
        ProxyCase{"InvalidSettingOfAnotherScheme",
                  {{"http_proxy", "socks5://proxy.test:1080"}},
                  "https://sendora.test",
                  kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyRules, ProblemNamesTheVariableButNeverItsValue) {
  const ProxyRules rules = testing::proxiesOf({{"HTTPS_PROXY", "socks5://user:hunter2@proxy.test:1080"}});
  const std::optional<QString> problem = rules.problemFor(QUrl("https://sendora.test"));
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->contains("HTTPS_PROXY")) << problem->toStdString();
  EXPECT_FALSE(problem->contains("hunter2")) << problem->toStdString();
}

}  // namespace
}  // namespace sendora
