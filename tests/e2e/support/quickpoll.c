/* Preloaded into an NTP daemon that serves the end-to-end tests, to make it
 * synchronise to its upstream server in seconds instead of minutes: its
 * monotonic clock, which paces its polls and nothing else, runs QUICKPOLL_RATE
 * times fast (default 10), and its waits are shortened to match. The wall
 * clock, from which every NTP timestamp is taken, is left as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

static int rate(void) {
  static int r;
  if (r == 0) {
    const char *s = getenv("QUICKPOLL_RATE");
    r = s ? atoi(s) : 10;
    if (r < 1)
      r = 1;
  }
  return r;
}

static int is_monotonic(clockid_t clock) {
  return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
         clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

int clock_gettime(clockid_t clock, struct timespec *ts) {
  static int (*real)(clockid_t, struct timespec *);
  if (!real)
    real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
  int status = real(clock, ts);
  if (status == 0 && is_monotonic(clock)) {
    uint64_t ns = ((uint64_t)ts->tv_sec * 1000000000u + (uint64_t)ts->tv_nsec) * rate();
    ts->tv_sec = (time_t)(ns / 1000000000u);
    ts->tv_nsec = (long)(ns % 1000000000u);
  }
  return status;
}

int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) {
  static int (*real)(struct pollfd *, nfds_t, int);
  if (!real)
    real = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
  if (timeout_ms > 0)
    timeout_ms = (timeout_ms + rate() - 1) / rate();
  return real(fds, nfds, timeout_ms);
}
