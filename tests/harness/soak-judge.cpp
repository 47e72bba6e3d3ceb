// scripts/soak's judge: the counts, the resources and the final table of a
// soak, from the development service's state, CUPS, the agent's ledger and
// /proc. Exits 1 when a check fails or a figure cannot be read, 2 on a
// command line it does not understand.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "devserver/AdminClient.h"
#include "harness/SoakJudge.h"

namespace {

using sendora::harness::SoakJudge;

constexpr int kUsageStatus = 2;
constexpr auto kUsage =
    "usage: soak-judge counts ORIGIN DEVICE_ID            # jobs ended, jobs of the device waiting\n"
    "       soak-judge rest PID RUNTIME_FOLDER            # the agent's resources at rest\n"
    "       soak-judge last-cups-job QUEUE\n"
    "       soak-judge collect QUEUE FIRST_JOB LEDGER FOLDER\n"
    "       soak-judge table ORIGIN FOLDER --queue Q --submitted N --seed S --rate R --faults N\n"
    "                        --fault-kinds TEXT --revocations N --elapsed SECONDS --start FIGURES --end FIGURES\n";
// Serves twice: main() registers these options with the parser, and run() demands each of them for
// the table command.
const QStringList kTableOptions{"queue",       "submitted",   "seed",    "rate",  "faults",
                                "fault-kinds", "revocations", "elapsed", "start", "end"};

// Returns the status instead of exiting, so callers can write "return usage()".
int usage() {
  std::cerr << kUsage;
  return kUsageStatus;
}

int table(const QCommandLineParser& line, const QStringList& arguments) {
  SoakJudge::Run run;
  run.queue = line.value("queue");
  run.submitted = line.value("submitted").toInt();
  run.seed = line.value("seed");
  run.faultRate = line.value("rate").toInt();
  run.faults = line.value("faults").toInt();
  run.faultKinds = line.value("fault-kinds");
  run.revocations = line.value("revocations").toInt();
  run.elapsedSeconds = line.value("elapsed").toInt();
  run.start = SoakJudge::resourcesFromText(line.value("start"));
  run.end = SoakJudge::resourcesFromText(line.value("end"));
  // Index 0 is the command itself, so 1 is the origin and 2 the folder; run() has checked that
  // both are there.
  const QJsonObject state = devserver::AdminClient(arguments[1].toStdString()).state();
  // Prints the table to standard output; a result other than 0 from judge() becomes exit status 1.
  return SoakJudge::judge(state, run, arguments[2], std::cout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

int run(const QCommandLineParser& line) {
  const QStringList arguments = line.positionalArguments();
  // value(0) gives an empty string when there are no arguments, which matches no command and ends
  // in usage().
  const QString command = arguments.value(0);
  // The sizes include the command word: "counts ORIGIN DEVICE_ID" makes 3. A known command with
  // the wrong number of arguments also falls through to usage().
  if (command == "counts" && arguments.size() == 3) {
    const auto [ended, waiting] =
        SoakJudge::jobCounts(devserver::AdminClient(arguments[1].toStdString()).state(), arguments[2]);
    std::cout << ended << ' ' << waiting << '\n';
  } else if (command == "rest" && arguments.size() == 3) {
    const pid_t agent = arguments[1].toInt();
    std::cout << SoakJudge::resourcesText(SoakJudge::atRest(agent, arguments[2])).toStdString() << '\n';
  } else if (command == "last-cups-job" && arguments.size() == 2) {
    std::cout << SoakJudge::lastCupsJob(arguments[1]) << '\n';
  } else if (command == "collect" && arguments.size() == 5) {
    SoakJudge::collect(arguments[1], arguments[2].toInt(), arguments[3], arguments[4]);
  } else if (command == "table" && arguments.size() == 3) {
    // A missing option would read as an empty string, and a missing number as 0, so absence is
    // caught here before table() reads them.
    for (const QString& option : kTableOptions) {
      if (!line.isSet(option)) return usage();
    }
    return table(line, arguments);
  } else {
    return usage();
  }
  // The commands other than table have no verdict of their own: they succeed unless something
  // throws.
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication application(argc, argv);
  QCommandLineParser line;
  // Name, description and value name. The third makes the option take a value; without it "--seed
  // 7" would be a bare switch and leave 7 among the positional arguments.
  for (const QString& option : kTableOptions) line.addOption({option, option, option});
  // parse() only reports an error, whereas process() would print its own message and exit with its
  // own status instead of 2.
  if (!line.parse(application.arguments())) return usage();
  // An exception thrown while a command runs ends here as one line on standard error and status 1,
  // which keeps it apart from the usage status.
  try {
    return run(line);
  } catch (const std::exception& error) {
    std::cerr << "soak-judge: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
