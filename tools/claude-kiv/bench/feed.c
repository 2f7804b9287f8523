/* `feed FILE PROGRAM ARGS...` runs PROGRAM with FILE on standard input, so a benchmark's runs
 * need no shell; every command a benchmark compares goes through it, so its own small cost falls
 * on each alike. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) return 2;
  execv(argv[2], argv + 2);
  return 127;
}
