#include <gtest/gtest.h>

#include <QFile>

#include "app/CommandLine.h"
#include "app/NetworkLimits.h"
#include "app/ServiceOrigin.h"
#include "app/commands/Commands.h"

namespace sendora {
namespace {

using Mode = Invocation::Mode;

// The command a word of the command line names.
const ControlCommand* command(const char* name) { return commands::named(QString::fromLatin1(name)); }

Invocation forSystem(Invocation invocation) {
  invocation.system = true;
  return invocation;
}

Invocation refused(const QString& problem) {
  Invocation invocation(Mode::invalid);
  invocation.problem = problem;
  return invocation;
}

struct ParseCase {
  QStringList arguments;
  Invocation expected;
};

class CommandLineCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineCases, ParsesTheMode) {
  EXPECT_EQ(Invocation::parse(GetParam().arguments), GetParam().expected)
      << GetParam().arguments.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineCases,
    ::testing::Values(
        ParseCase{{}, {Mode::desktop}}, ParseCase{{"--headless"}, {Mode::headless}},
        ParseCase{{"--help"}, {Mode::help}}, ParseCase{{"--version"}, {Mode::version}},
        ParseCase{{"printers"}, {Mode::printers}}, ParseCase{{"status"}, {Mode::control, command("status")}},
        ParseCase{{"status", "--json"}, {Mode::control, command("status"), true}},
        ParseCase{{"link"}, {Mode::control, command("link")}},
        ParseCase{{"unlink"}, {Mode::control, command("unlink")}},
        ParseCase{{"quit"}, {Mode::control, command("quit")}},
        ParseCase{{"share", "Office-*"}, {Mode::control, command("share"), false, {"Office-*"}}},
        ParseCase{{"unshare", "Home", "--json"}, {Mode::control, command("unshare"), false, {"Home", "--json"}}},
        ParseCase{{"share"}, {Mode::invalid}},
        ParseCase{{"share", "Lab", ""}, refused("An empty pattern matches no printer.")},
        ParseCase{{"unshare", ""}, refused("An empty pattern matches no printer.")},
        ParseCase{{"frobnicate"}, refused("Unknown command 'frobnicate'.")},
        ParseCase{{"--frobnicate", "status"}, refused("Unknown option '--frobnicate'.")},
        // "show" is the second start's request, not a command of its own.
        ParseCase{{"show"}, {Mode::invalid}}, ParseCase{{"link", "--json"}, {Mode::invalid}},
        ParseCase{{"--json", "status"}, {Mode::invalid}}, ParseCase{{"--headless", "status"}, {Mode::invalid}},
        ParseCase{{"Status"}, refused("Unknown command 'Status'.")}, ParseCase{{"-h"}, {Mode::help}},
        // The system service and its commands; nothing else has a system form.
        ParseCase{{"--system", "--headless"}, forSystem({Mode::headless})},
        ParseCase{{"--system", "status", "--json"}, forSystem({Mode::control, command("status"), true})},
        ParseCase{{"--system", "quit"}, forSystem({Mode::control, command("quit")})},
        ParseCase{{"--system"}, {Mode::invalid}}, ParseCase{{"--system", "printers"}, {Mode::invalid}},
        ParseCase{{"--system", "--version"}, {Mode::invalid}},
        // Also after the command.
        ParseCase{{"--headless", "--system"}, forSystem({Mode::headless})},
        ParseCase{{"status", "--json", "--system"}, forSystem({Mode::control, command("status"), true})},
        ParseCase{{"unshare", "Lab-*", "--system"}, forSystem({Mode::control, command("unshare"), false, {"Lab-*"}})},
        ParseCase{{"printers", "--system"}, {Mode::invalid}}, ParseCase{{"--system", "--system"}, {Mode::invalid}}));

TEST(CommandLine, UsageNamesEveryModeCommandAndTheVariable) {
  const QString usage = Invocation::usage();
  for (const char* word :
       {"--headless", "-h, --help", "--version", "--system", "status [--json]", "link", "unlink", "quit",
        "share PATTERN", "unshare PATTERN", "printers", "SENDORA_BASE_URL", "https://sendora.app"}) {
    EXPECT_TRUE(usage.contains(word)) << word;
  }
}

// The help as it has always read: the commands' part is made from their
// declarations, in their columns.
TEST(CommandLine, UsageReadsAsPublished) {
  QFile published(SENDORA_FIXTURES_DIR "/usage.txt");
  ASSERT_TRUE(published.open(QIODevice::ReadOnly));
  EXPECT_EQ(Invocation::usage(), QString::fromUtf8(published.readAll()));
}

// A second command of one name could never be reached.
TEST(Commands, EachNameNamesItsOwnCommand) {
  for (const ControlCommand* each : commands::all())
    EXPECT_EQ(commands::named(each->name()), each) << each->declaration().name;
  EXPECT_EQ(commands::vocabulary().size(), commands::all().size());
}

struct OriginCase {
  std::optional<QByteArray> value;
  std::optional<QString> expected;
};

class ServiceOriginCases : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ServiceOriginCases, ResolvesOrRefuses) {
  const std::optional<QUrl> origin = origin::resolve(GetParam().value);
  ASSERT_EQ(origin.has_value(), GetParam().expected.has_value());
  if (origin) {
    EXPECT_EQ(origin->toString(), *GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, ServiceOriginCases,
                         ::testing::Values(OriginCase{std::nullopt, "https://sendora.app"},
                                           OriginCase{"https://Print.Example.com/", "https://print.example.com"},
                                           OriginCase{"http://localhost:3873", "http://localhost:3873"},
                                           OriginCase{"http://127.0.0.1:3873/", "http://127.0.0.1:3873"},
                                           OriginCase{"http://[::1]:3873", "http://[::1]:3873"},
                                           OriginCase{"", std::nullopt},
                                           OriginCase{"http://print.example.com", std::nullopt},
                                           OriginCase{"https://print.example.com/base", std::nullopt},
                                           OriginCase{"https://print.example.com/?a=1", std::nullopt},
                                           OriginCase{"https://user:secret@print.example.com", std::nullopt},
                                           OriginCase{"print.example.com", std::nullopt}));

TEST(ServiceOrigin, SupportPageIsOnThePublicHost) {
  EXPECT_EQ(origin::supportPage().toString(), "https://sendora.app/support");
}

struct LimitsCase {
  networklimits::Values values;
  // Idle timeout and transfer limit in milliseconds; none when refused.
  std::optional<std::pair<qint64, qint64>> expected;
};

class NetworkLimitsCases : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(NetworkLimitsCases, LowersOrRefuses) {
  const auto limits = networklimits::resolve(GetParam().values);
  const auto* settings = std::get_if<NetworkSessionSettings>(&limits);
  ASSERT_EQ(settings != nullptr, GetParam().expected.has_value());
  if (settings) {
    EXPECT_EQ(settings->idleTimeout.count(), GetParam().expected->first);
    EXPECT_EQ(settings->transferLimit.count(), GetParam().expected->second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, NetworkLimitsCases,
    ::testing::Values(LimitsCase{{}, std::pair(40'000, 60'000)}, LimitsCase{{"250", "1500"}, std::pair(250, 1500)},
                      LimitsCase{{"40000", "60000"}, std::pair(40'000, 60'000)},
                      LimitsCase{{std::nullopt, "1"}, std::pair(40'000, 1)},
                      LimitsCase{{"40001", std::nullopt}, std::nullopt},
                      LimitsCase{{std::nullopt, "60001"}, std::nullopt}, LimitsCase{{"0", std::nullopt}, std::nullopt},
                      LimitsCase{{"-5", std::nullopt}, std::nullopt}, LimitsCase{{"1.5", std::nullopt}, std::nullopt},
                      LimitsCase{{"", std::nullopt}, std::nullopt}, LimitsCase{{std::nullopt, "fast"}, std::nullopt}));

TEST(NetworkLimits, RefusalNamesTheVariableAndTheRange) {
  const auto limits = networklimits::resolve({std::nullopt, "0"});
  EXPECT_EQ(std::get<QString>(limits),
            "Invalid SENDORA_TRANSFER_LIMIT_MS: use a whole number of milliseconds from 1 to 60000");
}

// Below the service's long-poll hold every idle poll would time out.
TEST(NetworkLimits, WarnsOfAnIdleTimeoutBelowThirtySeconds) {
  for (const auto& [idle, warns] : {std::pair("29999", true), std::pair("30000", false)}) {
    const auto settings = std::get<NetworkSessionSettings>(networklimits::resolve({idle, std::nullopt}));
    EXPECT_EQ(networklimits::warning(settings).has_value(), warns) << idle;
  }
  EXPECT_EQ(networklimits::warning(NetworkSessionSettings()), std::nullopt);
}

}  // namespace
}  // namespace sendora
