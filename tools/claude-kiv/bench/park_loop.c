/* The floor that parking is measured against: the least crash-safe file work for one new file
 * per input line. Each line's bytes go to a temporary created with O_EXCL, which is written,
 * closed, linked under its final name and unlinked. No parsing, no answers.
 *
 * Usage: park_loop FOLDER < lines
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: park_loop FOLDER < lines\n");
    return 2;
  }
  char *line = NULL;
  size_t cap = 0;
  ssize_t len;
  unsigned long seq = 0;
  char name[4096], tmp[4096];
  while ((len = getline(&line, &cap, stdin)) > 0) {
    snprintf(name, sizeof name, "%s/%013lu-%06lu.park", argv[1], 0UL, seq++);
    snprintf(tmp, sizeof tmp, "%s.tmp", name);
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, line, (size_t)len) != len || close(fd) != 0 || link(tmp, name) != 0 ||
        unlink(tmp) != 0) {
      perror("park_loop");
      return 1;
    }
  }
  free(line);
  return 0;
}
