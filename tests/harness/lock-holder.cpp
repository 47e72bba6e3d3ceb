// Holds an flock on the file its one argument names, made when missing, as
// another program of the user would (an editor's helper, a sync tool, a hung
// command), until its standard input ends. Says "held" once it holds it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  constexpr int kUsageStatus = 2;
  if (argc != 2) return kUsageStatus;
  const int lock = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 1;
  std::puts("held");
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
