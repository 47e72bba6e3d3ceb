#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include "printing/PrinterService.h"

using namespace sendora;

namespace {

constexpr auto kOutOfPaper = "Waiting — the printer is out of paper";
constexpr auto kPaused = "This printer is paused on your Mac — resume it in System Settings → Printers & Scanners";
constexpr auto kDriver =
    "This printer's driver on your Mac isn't working — try the Wi-Fi printer or reinstall the driver";
constexpr auto kCheckPrinter = "Waiting — check your printer. This will print automatically when it is ready.";
constexpr auto kOffline =
    "Waiting for your printer — it looks offline or asleep. Turn it on or check its Wi-Fi; this will print "
    "automatically.";

QString fixture(const QString& name) {
  QFile file(QString(SENDORA_FIXTURES_DIR "/lpstat/") + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(file.readAll());
}

// The one printer a single status block yields.
LocalPrinter parseBlock(const QString& details, const QString& name = "P") {
  const QList<LocalPrinter> printers = PrinterService::parse(name, {}, details, {});
  EXPECT_EQ(printers.size(), 1);
  return printers.value(0);
}

QStringList names(const QList<LocalPrinter>& printers) {
  QStringList result;
  for (const LocalPrinter& printer : printers) result.append(printer.name);
  return result;
}

LocalPrinter printerWith(const QString& state, const QString& reason) {
  return LocalPrinter{"P", "P", false, state, {}, reason, "other"};
}

}  // namespace

TEST(ParsePrinters, ReadsRealCupsOutput) {
  const QList<LocalPrinter> printers = PrinterService::parse(
      fixture("queues.txt") + "SendoraGhost\n", fixture("default.txt"), fixture("details.txt"), fixture("devices.txt"));
  EXPECT_EQ(printers, (QList<LocalPrinter>{
                          {"SendoraOffice", "Sendora Office", true, "idle", "", "", "other"},
                          {"SendoraDnssd", "Test SendoraDnssd", false, "idle", "", "", "network"},
                          {"SendoraGhost", "SendoraGhost", false, "problem", "", "Printer state unavailable", "other"},
                          {"SendoraNetwork", "Test SendoraNetwork", false, "idle", "", "", "network"},
                          {"SendoraPaused", "Sendora Paused", false, "problem", "",
                           "disabled since Wed Dec 16 07:28:27 2026 -", "other"},
                          {"SendoraUsb", "Test SendoraUsb", false, "idle", "", "", "usb"},
                      }));
  EXPECT_EQ(PrinterService::condition(&printers[2]), PrinterCondition::waiting(kCheckPrinter));
  EXPECT_EQ(PrinterService::condition(&printers[4]), PrinterCondition::blocked(kPaused));
}

TEST(ParsePrinters, PrintingQueueWithAnUnreachableDevice) {
  const LocalPrinter printer = parseBlock(fixture("printing.txt"), "SendoraSocket");
  EXPECT_EQ(printer.state, "problem");
  EXPECT_EQ(printer.stateReason, "The printer may not exist or is unavailable at this time.");
  EXPECT_EQ(PrinterService::condition(&printer), PrinterCondition::waiting(kCheckPrinter));
}

TEST(ParsePrinters, KeepsEachValidQueueNameOnceBeforeSorting) {
  const QString queues = "b\n\nlpstat: error\na\r\nb\nwith space\n  c  \n" + QString(201, u'x') + "\n";
  EXPECT_EQ(names(PrinterService::parse(queues, {}, {}, {})), (QStringList{"a", "b", "c"}));
}

TEST(ParsePrinters, DefaultComesFirstThenScalarOrder) {
  const QString queues = "beta\nAlpha\nalpha\nzeta\n";
  EXPECT_EQ(names(PrinterService::parse(queues, "system default destination: zeta\n", {}, {})),
            (QStringList{"zeta", "Alpha", "alpha", "beta"}));
  const QList<LocalPrinter> noDefault = PrinterService::parse(queues, "no system default destination\n", {}, {});
  EXPECT_EQ(names(noDefault), (QStringList{"Alpha", "alpha", "beta", "zeta"}));
  EXPECT_TRUE(std::none_of(noDefault.begin(), noDefault.end(), [](const auto& p) { return p.isDefault; }));
}

TEST(ParsePrinters, SortsByScalarValuesAfterComposition) {
  // U+FF21 sorts before U+1F5A8 by scalar value, after it by UTF-16 units;
  // "e" with a combining acute composes to U+00E9, which sorts after "f".
  const QString queues = QString::fromUtf8("\U0001F5A8\n\uFF21\nf\ne\u0301\n");
  EXPECT_EQ(
      names(PrinterService::parse(queues, {}, {}, {})),
      (QStringList{"f", QString::fromUtf8("e\u0301"), QString::fromUtf8("\uFF21"), QString::fromUtf8("\U0001F5A8")}));
}

struct BlockCase {
  const char* title;
  const char* details;
  const char* state;
  const char* reason;
};

void PrintTo(const BlockCase& block, std::ostream* out) { *out << block.title; }

class ParseStatusBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ParseStatusBlock, SetsStateAndReason) {
  const LocalPrinter printer = parseBlock(GetParam().details);
  EXPECT_EQ(printer.state, GetParam().state);
  EXPECT_EQ(printer.stateReason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStatusBlock,
    ::testing::Values(
        BlockCase{"IdleHeader", "printer P is idle.  enabled since Mon\n\tAlerts: none\n", "idle", ""},
        BlockCase{"NowPrinting", "printer P now printing P-3.  enabled since Mon\n", "printing", ""},
        BlockCase{"DisabledHeaderKeepsTheWholeRest", "printer P disabled   since Mon -\n", "problem",
                  "disabled since Mon -"},
        BlockCase{"FreeTextFirstLineWithoutProblemWord", "printer P is idle.\n\tReady to print\n", "idle",
                  "Ready to print"},
        BlockCase{"FreeTextAfterBlankLine", "printer P is idle.\n\n\tReady to print\n", "idle", "Ready to print"},
        BlockCase{"FreeTextLaterIsIgnored", "printer P is idle.\n\tForm mounted:\n\tReady to print\n", "idle", ""},
        BlockCase{"LaterLineWithProblemWord", "printer P is idle.\n\tForm mounted:\n\tPrinter is offline\n", "problem",
                  "Printer is offline"},
        BlockCase{"AlertsFieldWithMediaEmpty", "printer P is idle.\n\tDescription: P\n\tAlerts: media-empty-error\n",
                  "problem", "Alerts: media-empty-error"},
        BlockCase{"FieldLabelNeverAStatus", "printer P is idle.\n\tLocation: error room\n\tConnection: offline\n",
                  "idle", ""},
        BlockCase{"UriHidden", "printer P is idle.\n\tUnable to connect to ipp://10.0.0.5:631/ipp/print now\n",
                  "problem", "Unable to connect to [device] now"},
        BlockCase{"PausedNotReplacedByJam", "printer P disabled since Mon -\n\tmedia-jam-error\n", "problem",
                  "disabled since Mon -"},
        BlockCase{"PausedReplacedByFailingFilter", "printer P disabled since Mon -\n\tFilter failed\n", "problem",
                  "Filter failed"},
        BlockCase{"UnknownHeaderIgnoresItsBlock", "printer Q is idle.\nprinter P is idle.\n", "idle", ""},
        BlockCase{"OtherPrintersLinesIgnored", "printer Q disabled\n\tPrinter is offline\n", "problem",
                  "Printer state unavailable"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ParsePrinters, DescriptionAndMakeModel) {
  EXPECT_EQ(parseBlock("printer P is idle.\n\tDescription: Front Desk\n\tMake and Model: Acme 9\n").displayName,
            "Front Desk");
  const LocalPrinter empty = parseBlock("printer P is idle.\n\tDescription:  \n\tMake and Model:\n");
  EXPECT_EQ(empty.displayName, "P");
  EXPECT_EQ(empty.makeModel, "");
}

TEST(ParsePrinters, LongStatusIsCutWithoutSplittingACharacter) {
  const QString status = QString(199, u'a') + QString::fromUtf8("\U0001F5A8") + " error";
  EXPECT_EQ(parseBlock("printer P is idle.\n\t" + status + "\n").stateReason, QString(199, u'a'));
  EXPECT_EQ(parseBlock("printer P is idle.\n\t" + QString(250, u'b') + "\n").stateReason, QString(200, u'b'));
}

TEST(ParsePrinters, DeviceLines) {
  const QString devices =
      "device for P: usb://Acme/1\n"
      "device for Q: ipp://host: 631/x\n"
      "device for R:  dnssd://x\n"
      "noise\n";
  const QList<LocalPrinter> printers = PrinterService::parse("P\nQ\nR\n", {}, {}, devices);
  EXPECT_EQ(printers[0].connection, "usb");
  EXPECT_EQ(printers[1].connection, "other");  // the address holds ": " itself
  EXPECT_EQ(printers[2].connection, "other");  // " dnssd" is not a known scheme
}

TEST(Connection, ClassifiesSchemes) {
  const std::vector<std::pair<QString, QString>> cases{
      {"usb://Acme/1", "usb"},  {"USB://x", "usb"},       {"dnssd://x", "network"},
      {"ipps://x", "network"},  {"bt://x", "bluetooth"},  {"bluetooth:x", "bluetooth"},
      {"ipp", "other"},         {"mynet://x", "network"}, {"file:///dev/null", "other"},
      {"///dev/null", "other"}, {"lpd://x", "network"},   {"serial:/dev/ttyS0", "other"}};
  for (const auto& [uri, expected] : cases) EXPECT_EQ(PrinterService::connection(uri), expected) << uri.toStdString();
}

TEST(HasProblem, FindsProblemWordsAnywhere) {
  EXPECT_TRUE(PrinterService::hasProblem("Printer is OFFLINE"));
  EXPECT_TRUE(PrinterService::hasProblem("marker-supply-low-warning"));
  EXPECT_TRUE(PrinterService::hasProblem("cover-open"));
  EXPECT_FALSE(PrinterService::hasProblem("is idle.  enabled since Mon"));
  EXPECT_FALSE(PrinterService::hasProblem(""));
}

TEST(Condition, FollowsRuleOrder) {
  const std::vector<std::pair<LocalPrinter, PrinterCondition>> cases{
      {printerWith("idle", ""), PrinterCondition::ready()},
      {printerWith("problem", ""), PrinterCondition::waiting(kCheckPrinter)},
      {printerWith("idle", "Driver error, printer paused and offline"), PrinterCondition::blocked(kDriver)},
      {printerWith("idle", "filter missing"), PrinterCondition::blocked(kDriver)},
      {printerWith("idle", "Stopped"), PrinterCondition::blocked(kPaused)},
      {printerWith("printing", "media-empty-error"), PrinterCondition::waiting(kOutOfPaper)},
      {printerWith("idle", "Paper jam"), PrinterCondition::waiting("Waiting — clear the paper jam in your printer")},
      {printerWith("idle", "door-open"), PrinterCondition::waiting("Waiting — close the printer's door or cover")},
      {printerWith("idle", "toner-low"), PrinterCondition::waiting("Waiting — check your printer's ink or toner")},
      {printerWith("idle", "Looking for printer"), PrinterCondition::waiting(kOffline)},
      {printerWith("idle", "cups-insecure-filter-warning"), PrinterCondition::waiting(kCheckPrinter)},
  };
  for (const auto& [printer, expected] : cases) {
    EXPECT_EQ(PrinterService::condition(&printer), expected) << printer.stateReason.toStdString();
  }
  EXPECT_EQ(PrinterService::condition(nullptr), PrinterCondition::blocked("Printer not found on this Mac"));
}

TEST(JobID, FindsTheFirstAcceptableRequestLine) {
  const std::vector<std::tuple<QString, QString, std::optional<QString>>> cases{
      {"request id is Office-42 (1 file(s))\n", "Office", "Office-42"},
      {"lp: warning\nrequest id is Office-7 (1 file(s))\n", "Office", "Office-7"},
      {"request id is Office-007\n", "Office", "Office-007"},
      {"request id is Office-\n", "Office", std::nullopt},
      {"request id is Office-4x\n", "Office", std::nullopt},
      {"request id is Office-000\n", "Office", std::nullopt},
      {"request id is OfficeB-3\n", "Office", std::nullopt},
      {"request id is \nrequest id is Office-0\nrequest id is Office-9\n", "Office", "Office-9"},
      {"request id is Front-Desk-12 (1 file(s))", "Front-Desk", "Front-Desk-12"},
      {"  request id is Office-1\n", "Office", std::nullopt},
  };
  for (const auto& [output, queue, expected] : cases) {
    EXPECT_EQ(PrinterService::jobID(output, queue), expected) << output.toStdString();
  }
}
