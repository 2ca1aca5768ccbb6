/* Times two commands run in turn, A B A B ..., after one run of each that
 * is not counted, and prints the median wall time of each and the median of
 * their ratio taken pair by pair, so that a drift of the machine's speed
 * hits both sides of a pair alike. Each command's output goes to /dev/null.
 *   paired_runs RUNS 'COMMAND A' 'COMMAND B'   each split into words at blanks
 * Exits 1 where a command cannot be run or fails. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MostWords = 64 };

static void split(char *line, char **words) {
  int count = 0;
  for (char *word = strtok(line, " \t"); word && count < MostWords - 1; word = strtok(NULL, " \t"))
    words[count++] = word;
  words[count] = NULL;
}

static double now(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

/* Seconds one run of words took, or a negative number where it failed. */
static double run(char **words) {
  const double start = now();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int nothing = open("/dev/null", O_RDWR);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(nothing, 1) < 0 || dup2(nothing, 2) < 0) _exit(127);
    execvp(words[0], words);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  const double end = now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? end - start : -1;
}

static int by_value(const void *one, const void *other) {
  const double a = *(const double *)one, b = *(const double *)other;
  return (a > b) - (a < b);
}

static double median(double *values, int count) {
  qsort(values, (size_t)count, sizeof *values, by_value);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char **argv) {
  const int runs = argc == 4 ? atoi(argv[1]) : 0;
  if (runs < 1) {
    fprintf(stderr, "usage: paired_runs RUNS 'COMMAND A' 'COMMAND B'\n");
    return 1;
  }
  char *a[MostWords], *b[MostWords];
  split(argv[2], a);
  split(argv[3], b);
  double *times_a = calloc((size_t)runs, sizeof(double)), *times_b = calloc((size_t)runs, sizeof(double));
  double *ratios = calloc((size_t)runs, sizeof(double));
  if (!times_a || !times_b || !ratios || !a[0] || !b[0]) return 1;
  for (int at = -1; at < runs; ++at) {
    const double time_a = run(a), time_b = run(b);
    if (time_a < 0 || time_b < 0) {
      fprintf(stderr, "paired_runs: %s failed\n", time_a < 0 ? a[0] : b[0]);
      return 1;
    }
    if (at < 0) continue;
    times_a[at] = time_a;
    times_b[at] = time_b;
    ratios[at] = time_a / time_b;
  }
  printf("%.3f %.3f %.3f\n", median(times_a, runs) * 1000, median(times_b, runs) * 1000, median(ratios, runs));
  return 0;
}
