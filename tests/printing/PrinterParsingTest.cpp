#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include "ExpectedTexts.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterParsing.h"

using namespace sendora;

namespace {

using namespace expected;

QString fixture(const QString& name) {
  QFile file(QString(SENDORA_FIXTURES_DIR "/lpstat/") + name);
  // A fixture that cannot be opened fails the test by name but does not stop it; the text is then
  // empty.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(file.readAll());
}

// The one printer a single status block yields.
LocalPrinter parseBlock(const QString& details, const QString& name = "P") {
  // The name must be the one in the block's header, or the block is ignored and the state reads as
  // unavailable.
  const QList<LocalPrinter> printers = printerparsing::parse(name, {}, details, {});
  EXPECT_EQ(printers.size(), 1);
  // value(0) yields a default-constructed printer when the list is empty, so a failed size check
  // above does not lead to an out-of-range access.
  return printers.value(0);
}

QStringList names(const QList<LocalPrinter>& printers) {
  QStringList result;
  for (const LocalPrinter& printer : printers) result.append(printer.name);
  return result;
}

}  // namespace

TEST(ParsePrinters, ReadsRealCupsOutput) {
  // SendoraGhost is added to the queue names only. A queue without a status block is still listed,
  // with its own name as display name, the state "problem" and a reason saying that its state is
  // unavailable.
  const QList<LocalPrinter> printers = printerparsing::parse(
      fixture("queues.txt") + "SendoraGhost\n", fixture("default.txt"), fixture("details.txt"), fixture("devices.txt"));
  // The default comes first and the rest follow by name, whatever the order of the input; the
  // indexes 2 and 4 used below rely on this.
  EXPECT_EQ(printers, (QList<LocalPrinter>{
                          {"SendoraOffice", "Sendora Office", true, "idle", "", "", "other"},
                          {"SendoraDnssd", "Test SendoraDnssd", false, "idle", "", "", "network"},
                          {"SendoraGhost", "SendoraGhost", false, "problem", "", "Printer state unavailable", "other"},
                          {"SendoraNetwork", "Test SendoraNetwork", false, "idle", "", "", "network"},
                          {"SendoraPaused", "Sendora Paused", false, "problem", "",
                           "disabled since Wed Dec 16 07:28:27 2026 -", "other"},
                          {"SendoraUsb", "Test SendoraUsb", false, "idle", "", "", "usb"},
                      }));
  EXPECT_EQ(PrinterCondition::of(&printers[2]), PrinterCondition::waiting(kCheckPrinter));
  EXPECT_EQ(PrinterCondition::of(&printers[4]), PrinterCondition::blocked(kPaused));
}

// CUPS accepts queue names that begin with "-"; handed to a tool, such a
// name would read as an option, so it is never listed, even as the default.
TEST(ParsePrinters, DropsQueuesThatReadAsOptions) {
  const QList<LocalPrinter> printers =
      printerparsing::parse(fixture("queues-with-options.txt"), "system default destination: -o\n",
                            fixture("details-with-options.txt"), "device for -o: usb://Acme/Laser\n");
  EXPECT_EQ(names(printers), QStringList{"SendoraOffice"});
  // The default names the dropped queue, and no other printer is made the default in its place.
  EXPECT_FALSE(printers.value(0).isDefault);
}

TEST(ParsePrinters, PrintingQueueWithAnUnreachableDevice) {
  const LocalPrinter printer = parseBlock(fixture("printing.txt"), "SendoraSocket");
  EXPECT_EQ(printer.state, "problem");
  EXPECT_EQ(printer.stateReason, "The printer may not exist or is unavailable at this time.");
  EXPECT_EQ(PrinterCondition::of(&printer), PrinterCondition::waiting(kOffline));
}

// CUPS says in turn "Connecting to printer." and one of its words for a
// printer it cannot find or reach, for as long as the printer is away: each
// is the offline text, so the service hears one text, not two by turns.
TEST(ParsePrinters, EveryWordOfThePrintSystemForAnAbsentPrinterReadsOffline) {
  const std::vector<std::pair<QString, QString>> blocks{
      {fixture("unreachable-connecting.txt"), "Office"},
      {fixture("unreachable-unavailable.txt"), "Office"},
      {fixture("unreachable-unlocated.txt"), "Office2"},
      {"printer Office now printing Office-15.  enabled since Mon\n\tThe printer is unreachable at this time.\n",
       "Office"},
  };
  for (const auto& [details, queue] : blocks) {
    const LocalPrinter printer = parseBlock(details, queue);
    EXPECT_EQ(PrinterCondition::of(&printer), PrinterCondition::waiting(kOffline)) << printer.stateReason.toStdString();
  }
  EXPECT_EQ(parseBlock(blocks[3].first, "Office").state, "problem");
}

// CUPS keeps its notes about itself on a healthy queue long after the job
// that made them; they are no condition of the printer.
TEST(ParsePrinters, LeavesThePrintSystemsNotesAboutItselfOut) {
  const LocalPrinter healthy = parseBlock(fixture("bookkeeping.txt"), "Office");
  EXPECT_EQ(healthy.state, "idle");
  EXPECT_EQ(healthy.stateReason, "");
  EXPECT_EQ(PrinterCondition::of(&healthy), PrinterCondition::ready());

  // Beside them, the printer's own pause: its queue stays enabled, and the job waits for it.
  const LocalPrinter paused = parseBlock(fixture("paused-at-printer.txt"), "Office");
  EXPECT_EQ(paused.state, "problem");
  EXPECT_EQ(paused.stateReason, "Alerts: paused-warning");
  EXPECT_EQ(PrinterCondition::of(&paused), PrinterCondition::waiting(kPausedAtPrinter));
}

// lpstat shows of a queue that refuses jobs only its owner's words ("Rejecting
// Jobs" unless they wrote others); the print system's record says so.
TEST(ParsePrinters, AQueueThatRefusesJobsIsBlocked) {
  const DestinationRecords records{{"Office", {"Acme 9", "Office", "ipp://127.0.0.1:18631/ipp/print", true, false}}};
  const LocalPrinter printer = printerparsing::parse("Office\n", {}, fixture("rejecting.txt"), {}, records).value(0);
  EXPECT_EQ(printer, (LocalPrinter{"Office", "Office", false, "problem", "Acme 9", "Not accepting jobs", "network"}));
  EXPECT_EQ(PrinterCondition::of(&printer), PrinterCondition::blocked(kNotAccepting));
}

const DestinationRecord kFoundPrinter{"Example Printer", "Pone", "ipps://Pone._ipps._tcp.local/", false, true};

// A computer whose printers CUPS only found on the network has no queue and
// so no status block: each is ready to print to, and CUPS makes a queue for
// it when a job comes.
TEST(ParsePrinters, APrinterFoundOnTheNetworkIsReady) {
  const QList<LocalPrinter> printers =
      printerparsing::parse(fixture("network-only-queues.txt"), {}, {}, {}, {{"Pone", kFoundPrinter}});
  EXPECT_EQ(printers, (QList<LocalPrinter>{{"Pone", "Pone", false, "idle", "Example Printer", "", "network"}}));
  EXPECT_EQ(PrinterCondition::of(&printers[0]), PrinterCondition::ready());
  // Without a record of it, nothing is known of it.
  EXPECT_EQ(printerparsing::parse(fixture("network-only-queues.txt"), {}, {}, {}).value(0).stateReason,
            "Printer state unavailable");
}

// A printer with a queue of its own is listed once, as that queue: CUPS's
// destinations name it twice, once for the queue and once as found on the network.
TEST(ParsePrinters, APrinterFoundOnTheNetworkWithAQueueIsListedOnce) {
  const struct {
    const char* name;
    const char* queueDevice;
    bool listedOnce;
  } cases[] = {
      {"the same address", "ipps://Pone._ipps._tcp.local/", true},
      {"its DNS-SD name, as desktop settings write it", "dnssd://Pone._ipp._tcp.local/?uuid=4e0a3c3e-1b1c", true},
      {"its DNS-SD name in another case", "ipp://PONE._ipp._tcp.local/", true},
      {"another printer's DNS-SD name", "dnssd://Ptwo._ipp._tcp.local/", false},
      // Known only by resolving the name, which discovery does not wait for.
      {"its host and port", "ipp://127.0.0.1:18631/ipp/print", false},
  };
  for (const auto& row : cases) {
    const DestinationRecords records{{"Office", {"Everywhere", "Office", row.queueDevice, true, true}},
                                     {"Pone", kFoundPrinter}};
    const QString details = "printer Office is idle.  enabled since Mon\n";
    const QString devices = QString("device for Office: ") + row.queueDevice + "\n";
    const QList<LocalPrinter> printers = printerparsing::parse("Office\nPone\n", {}, details, devices, records);
    EXPECT_EQ(names(printers), row.listedOnce ? QStringList{"Office"} : (QStringList{"Office", "Pone"})) << row.name;
  }
}

// Names of the DNS-SD announcement percent-encoded in the address.
TEST(ParsePrinters, MatchesAnnouncedNamesWrittenWithEscapes) {
  const DestinationRecord found{"", "Front Desk", "ipps://Front%20Desk%20%5B2%5D._ipps._tcp.local/", false, true};
  const DestinationRecords records{
      {"Desk", {"", "", "dnssd://Front%20Desk%20%5B2%5D._ipp._tcp.local/?uuid=1", true, true}},
      {"Front_Desk_2", found}};
  EXPECT_EQ(names(printerparsing::parse("Desk\nFront_Desk_2\n", {}, "printer Desk is idle.\n", {}, records)),
            QStringList{"Desk"});
}

TEST(ParsePrinters, KeepsEachValidQueueNameOnceBeforeSorting) {
  // The empty line, the error message, the name with a space and the name of 201 characters are
  // all skipped. The carriage return after "a" and the spaces around "c" are trimmed, and the
  // second "b" is dropped, which leaves three names.
  const QString queues = "b\n\nlpstat: error\na\r\nb\nwith space\n  c  \n" + QString(201, u'x') + "\n";
  EXPECT_EQ(names(printerparsing::parse(queues, {}, {}, {})), (QStringList{"a", "b", "c"}));
}

TEST(ParsePrinters, DefaultComesFirstThenScalarOrder) {
  // By scalar value capitals precede small letters ("A" is U+0041, "a" is U+0061), so Alpha comes
  // before alpha and beta. A default moves only itself to the front: zeta leads and the others
  // keep their order.
  const QString queues = "beta\nAlpha\nalpha\nzeta\n";
  EXPECT_EQ(names(printerparsing::parse(queues, "system default destination: zeta\n", {}, {})),
            (QStringList{"zeta", "Alpha", "alpha", "beta"}));
  // This line also contains "system default destination" but names no queue, so no printer may be
  // marked as the default.
  const QList<LocalPrinter> noDefault = printerparsing::parse(queues, "no system default destination\n", {}, {});
  EXPECT_EQ(names(noDefault), (QStringList{"Alpha", "alpha", "beta", "zeta"}));
  EXPECT_TRUE(std::none_of(noDefault.begin(), noDefault.end(), [](const auto& p) { return p.isDefault; }));
}

TEST(ParsePrinters, SortsByScalarValuesAfterComposition) {
  // U+FF21 sorts before U+1F5A8 by scalar value, after it by UTF-16 units;
  // "e" with a combining acute composes to U+00E9, which sorts after "f".
  const QString queues = QString::fromUtf8("\U0001F5A8\n\uFF21\nf\ne\u0301\n");
  // The composed form serves only for comparing: the name comes back with its combining accent, as
  // it was given. By scalar value the order is U+0066, U+00E9, U+FF21, U+1F5A8.
  EXPECT_EQ(
      names(printerparsing::parse(queues, {}, {}, {})),
      (QStringList{"f", QString::fromUtf8("e\u0301"), QString::fromUtf8("\uFF21"), QString::fromUtf8("\U0001F5A8")}));
}

// One status text for the queue P with the state and reason it must give. The title becomes part
// of the test's name, so it must be unique and hold only letters and digits.
struct BlockCase {
  const char* title;
  const char* details;
  const char* state;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BlockCase. Without it a failure would print the raw bytes of the struct.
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
        // \S is every character without the White_Space property: U+180E
        // has not had it since Unicode 6.3, the no-break and thin spaces have.
        BlockCase{"UriEndsOnlyAtWhiteSpace", "printer P is idle.\n\tUnable to reach ipp://h/x\u180Ey now\n", "problem",
                  "Unable to reach [device] now"},
        BlockCase{"UriEndsAtNoBreakSpace", "printer P is idle.\n\tUnable to reach ipp://h/x\u00A0y\u2009z\n", "problem",
                  "Unable to reach [device]\u00A0y\u2009z"},
        BlockCase{"UriSchemeBeginsWithALetter", "printer P is idle.\n\tUnable: 1+ipp://h/x, ://y and a:// b\n",
                  "problem", "Unable: 1+[device] ://y and a:// b"},
        BlockCase{"PausedNotReplacedByJam", "printer P disabled since Mon -\n\tmedia-jam-error\n", "problem",
                  "disabled since Mon -"},
        BlockCase{"PausedReplacedByFailingFilter", "printer P disabled since Mon -\n\tFilter failed\n", "problem",
                  "Filter failed"},
        BlockCase{"UnknownHeaderIgnoresItsBlock", "printer Q is idle.\nprinter P is idle.\n", "idle", ""},
        BlockCase{"OtherPrintersLinesIgnored", "printer Q disabled\n\tPrinter is offline\n", "problem",
                  "Printer state unavailable"},
        BlockCase{"BookkeepingBesideAReason",
                  "printer P is idle.\n\tForm mounted:\n\tAlerts: cups-waiting-for-job-completed media-empty-warning\n",
                  "problem", "Alerts: media-empty-warning"},
        BlockCase{"BookkeepingAsTheStatusLine", "printer P is idle.\n\tcups-ipp-conformance-failure-report\n", "idle",
                  ""},
        // About the queue's driver, which a job needs.
        BlockCase{"NotesAboutAFilterStay",
                  "printer P is idle.\n\tForm mounted:\n\tAlerts: cups-missing-filter-warning\n", "problem",
                  "Alerts: cups-missing-filter-warning"}),
    [](const auto& info) { return std::string(info.param.title); });

// lpstat prints a description as it stands, line breaks and all (real
// output: the forgers sort before the office queue and after it). The
// print system's record tells how many lines a description spans; without
// one, it lasts until lpstat's next field line.
TEST(ParsePrinters, ADescriptionCannotForgeAnotherQueuesState) {
  const QString forged = "printer Office disabled since Mon 01 Jan 2024 -\n\tPaused by its owner";
  const auto queueOf = [](const QString& info) {
    DestinationRecord record;
    record.info = info;
    record.isQueue = true;
    return record;
  };
  const DestinationRecords records{
      {"Aforger", queueOf("Front\n" + forged)}, {"Office", queueOf("Office")}, {"Zforger", queueOf("Back\n" + forged)}};
  for (const DestinationRecords& known : {DestinationRecords(), records}) {
    const QList<LocalPrinter> printers =
        printerparsing::parse("Aforger\nOffice\nZforger\n", {}, fixture("forged-headers.txt"), {}, known);
    EXPECT_EQ(printers, (QList<LocalPrinter>{{"Aforger", "Front", false, "idle", "", "", "other"},
                                             {"Office", "Office", false, "idle", "", "", "other"},
                                             {"Zforger", "Back", false, "idle", "", "", "other"}}));
  }
  // A description that forges lpstat's field line too is still spanned whole by its record.
  const QString fieldFirst = "Back\n\tAlerts: none\n" + forged;
  const QString details =
      "printer Office is idle.\n\tDescription: Office\n\tAlerts: none\n"
      "printer Zforger is idle.\n\tDescription: " +
      fieldFirst + "\n\tAlerts: none\n";
  const QList<LocalPrinter> printers = printerparsing::parse(
      "Office\nZforger\n", {}, details, {}, {{"Office", queueOf("Office")}, {"Zforger", queueOf(fieldFirst)}});
  EXPECT_EQ(findNamed(printers, "Office")->state, "idle");
  // A location (lpadmin -L) is printed as it stands too, and lasts until lpstat's next field line.
  const QString located = "printer Aforger is idle.\n\tLocation: Hall\n" + forged +
                          "\n\tConnection: direct\nprinter Office is idle.\n\tLocation: \n\tConnection: direct\n";
  EXPECT_EQ(printerparsing::parse("Aforger\nOffice\n", {}, located, {}),
            (QList<LocalPrinter>{{"Aforger", "Aforger", false, "idle", "", "", "other"},
                                 {"Office", "Office", false, "idle", "", "", "other"}}));
}

TEST(ParsePrinters, DescriptionAndMakeModel) {
  EXPECT_EQ(parseBlock("printer P is idle.\n\tDescription: Front Desk\n\tMake and Model: Acme 9\n").displayName,
            "Front Desk");
  // A field that is blank after trimming counts as missing, so the display name falls back to the
  // queue name.
  const LocalPrinter empty = parseBlock("printer P is idle.\n\tDescription:  \n\tMake and Model:\n");
  EXPECT_EQ(empty.displayName, "P");
  EXPECT_EQ(empty.makeModel, "");
}

TEST(ParsePrinters, LongStatusIsCutWithoutSplittingACharacter) {
  // U+1F5A8 takes two UTF-16 units, so the limit of 200 units would fall between them: 199 letters
  // plus half a character. The cut then drops the whole character and leaves 199 units, while 250
  // plain letters are cut to exactly 200.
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
  // The names sort as P, Q, R, so the indexes below follow the order of the device lines.
  const QList<LocalPrinter> printers = printerparsing::parse("P\nQ\nR\n", {}, {}, devices);
  EXPECT_EQ(printers[0].connection, "usb");
  EXPECT_EQ(printers[1].connection, "other");  // the address holds ": " itself
  EXPECT_EQ(printers[2].connection, "other");  // " dnssd" is not a known scheme
}

TEST(ParsePrinters, FindsEachOfManyQueuesInAnyOrder) {
  // Headers and device lines come in the reverse of the queue list's order.
  constexpr int kQueues = 500;
  QString queues, details, devices;
  for (int index = 0; index < kQueues; ++index) {
    // Padding to three digits makes the order of names equal the order of numbers: Q002 sorts
    // before Q010, whereas Q10 would sort before Q2.
    const QString name = QString("Q%1").arg(index, 3, 10, QLatin1Char('0'));
    queues += name + "\n";
    // Prepending reverses the order, so a parser that paired lines by position would give queues
    // the wrong state. Even numbers are idle and odd ones disabled, which makes such a mix-up
    // visible.
    details.prepend("printer " + name + (index % 2 == 0 ? " is idle.\n" : " disabled since Mon -\n"));
    devices.prepend("device for " + name + ": usb://Acme/" + name + "\n");
  }
  const QList<LocalPrinter> printers = printerparsing::parse(queues, {}, details, devices);
  // This must be an ASSERT, because the loop below indexes the list up to kQueues.
  ASSERT_EQ(printers.size(), kQueues);
  for (int index = 0; index < kQueues; ++index) {
    EXPECT_EQ(printers[index].name, QString("Q%1").arg(index, 3, 10, QLatin1Char('0')));
    EXPECT_EQ(printers[index].state, index % 2 == 0 ? "idle" : "problem");
    EXPECT_EQ(printers[index].connection, "usb");
  }
}
