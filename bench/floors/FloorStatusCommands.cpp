// The cheapest Qt Core program that does what the agent's discovery does: the
// four status commands, one after another, each awaited on the event loop.
// The benchmark sets the agent's start-up and idle passes beside it.
//
//   floor_status_commands once          run them once and exit
//   floor_status_commands passes N      run them N + 1 times, 5 s apart, then
//                                       print the process's own CPU per pass
//                                       (the first left out) in microseconds
#include <time.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr int kPassIntervalMs = 5000;
const QList<QStringList> kStatusCommands{{"-e"}, {"-d"}, {"-l", "-p"}, {"-v"}};

long long ownCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

// Runs the status commands from `next` on, each once the one before has
// ended and been read, then calls `done`.
void runFrom(qsizetype next, const std::function<void()>& done) {
  if (next == kStatusCommands.size()) return done();
  auto* process = new QProcess(QCoreApplication::instance());
  QObject::connect(process, &QProcess::finished, process, [process, next, done] {
    process->readAll();
    process->deleteLater();
    runFrom(next + 1, done);
  });
  process->start("lpstat", kStatusCommands[next]);
}

int usage() {
  std::fprintf(stderr, "usage: floor_status_commands once | passes N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "once") == 0) {
    runFrom(0, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
  }
  if (argc != 3 || std::strcmp(argv[1], "passes") != 0) return usage();
  const int passes = std::atoi(argv[2]);
  if (passes < 1) return usage();
  int done = 0;
  long long begun = 0;
  std::function<void()> pass = [&] {
    // The first pass pays for loading what the later ones reuse.
    if (done == 1) begun = ownCpuMicroseconds();
    runFrom(0, [&] {
      if (++done <= passes) return QTimer::singleShot(kPassIntervalMs, &app, pass);
      std::printf("%lld\n", (ownCpuMicroseconds() - begun) / passes);
      QCoreApplication::quit();
    });
  };
  pass();
  return QCoreApplication::exec();
}
