// The floor of the agent's start-up and of its idle passes: a program that
// loads the libraries the agent loads (it is linked with all of them) and
// does what the agent does with nothing of ours.
//
//   floor_status_commands once ORIGIN AUTHORITY_PEM [LIBRARIES_FILE]
//       the agent's work from its start to its first upload (FloorWork.h),
//       then exit; the libraries it mapped go to LIBRARIES_FILE
//   floor_status_commands passes N
//       the four status commands N + 1 times, 5 s apart, then print the
//       process's own CPU per pass (the first left out) in microseconds
#include <time.h>

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <functional>

#include "FloorWork.h"

namespace {

constexpr int kPassIntervalMs = 5000;

long long ownCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

int usage() {
  std::fprintf(stderr, "usage: floor_status_commands once ORIGIN AUTHORITY_PEM [LIBRARIES_FILE] | passes N\n");
  return 2;
}

int runOnce(int argc, char** argv) {
  const QString libraries = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
  floors::runStartUpWork(QUrl(QString::fromLocal8Bit(argv[2])), QString::fromLocal8Bit(argv[3]),
                         [libraries](bool sent) {
                           if (!libraries.isEmpty()) floors::printMappedLibraries(libraries);
                           if (!sent) std::fprintf(stderr, "floor_status_commands: the upload did not go out\n");
                           QCoreApplication::exit(sent ? 0 : 1);
                         });
  return QCoreApplication::exec();
}

int runPasses(QCoreApplication& app, int passes) {
  int done = 0;
  long long begun = 0;
  std::function<void()> pass = [&] {
    // The first pass pays for loading what the later ones reuse.
    if (done == 1) begun = ownCpuMicroseconds();
    floors::runStatusCommands([&] {
      if (++done <= passes) return QTimer::singleShot(kPassIntervalMs, &app, pass);
      std::printf("%lld\n", (ownCpuMicroseconds() - begun) / passes);
      QCoreApplication::quit();
    });
  };
  pass();
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "once") == 0) return runOnce(argc, argv);
  if (argc != 3 || std::strcmp(argv[1], "passes") != 0) return usage();
  const int passes = std::atoi(argv[2]);
  if (passes < 1) return usage();
  return runPasses(app, passes);
}
