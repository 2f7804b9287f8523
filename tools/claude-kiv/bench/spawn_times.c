/* Start-up times of several commands, run in turn (A B C A B C ...) so that a machine whose load
 * changes during the run weighs on every command alike. Standard input, output and error are
 * /dev/null (a command that logs at every run would fill the terminal); a command that fails
 * stops the run. Prints each command's median wall time and its ratio to the first command's.
 *
 * Usage: spawn_times RUNS NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { WARMUP = 20, MAX_COMMANDS = 16 };

struct command {
  const char *name;
  char **argv;
  double *times;
};

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static double run_once(char **argv, const posix_spawn_file_actions_t *io) {
  const double start = now_us();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], io, NULL, argv, environ) != 0) {
    fprintf(stderr, "spawn_times: cannot start %s\n", argv[0]);
    exit(2);
  }
  int status;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "spawn_times: %s failed\n", argv[0]);
    exit(2);
  }
  return now_us() - start;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: spawn_times RUNS NAME PROGRAM [ARG...] [-- NAME PROGRAM...]...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  struct command cmds[MAX_COMMANDS];
  int n = 0;
  for (int i = 2; i < argc && n < MAX_COMMANDS;) {
    cmds[n].name = argv[i];
    cmds[n].argv = &argv[i + 1];
    int j = i + 1;
    while (j < argc && strcmp(argv[j], "--") != 0) ++j;
    argv[j < argc ? j : argc] = NULL; /* ends this command's argument vector */
    cmds[n].times = calloc((size_t)runs, sizeof(double));
    ++n;
    i = j + 1;
  }
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  for (int r = -WARMUP; r < runs; ++r) {
    for (int c = 0; c < n; ++c) {
      const double t = run_once(cmds[c].argv, &io);
      if (r >= 0) cmds[c].times[r] = t;
    }
  }
  double base = 0;
  for (int c = 0; c < n; ++c) {
    qsort(cmds[c].times, (size_t)runs, sizeof(double), by_value);
    const double median = cmds[c].times[runs / 2];
    if (c == 0) base = median;
    printf("%-28s median %8.0f us   ratio %5.2f\n", cmds[c].name, median, median / base);
  }
  return 0;
}
