// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// setclock SECONDS: sets the system clock to SECONDS since the epoch. Built
// with 64-bit time_t, so it can go past 2038-01-19, which the 32-bit busybox
// `date -s` cannot.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  char* end = NULL;
  const long long seconds = argc == 2 ? strtoll(argv[1], &end, 10) : -1;
  if (argc != 2 || *end != '\0' || seconds < 0) {
    fprintf(stderr, "usage: setclock SECONDS\n");
    return 2;
  }
  _Static_assert(sizeof(time_t) == 8, "setclock needs 64-bit time_t");
  const struct timespec when = {(time_t)seconds, 0};
  if (clock_settime(CLOCK_REALTIME, &when) != 0) {
    perror("setclock");
    return 1;
  }
  return 0;
}
