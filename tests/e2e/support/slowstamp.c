/* Preloaded into OpenNTPD for the end-to-end tests: every read of the wall
 * clock through gettimeofday takes at least SLOWSTAMP_US microseconds
 * (default 5), as on a slower machine. OpenNTPD stamps a request's receive and
 * its reply's transmit time with two such reads in a row, at microsecond
 * resolution, and on this machine a quarter of its replies carry both in the
 * same microsecond, which the client's packet filter rejects. The times
 * themselves stay true readings of the clock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>

static long delay_us(void) {
  static long us = -1;
  if (us < 0) {
    const char *s = getenv("SLOWSTAMP_US");
    us = s ? atol(s) : 5;
    if (us < 0)
      us = 0;
  }
  return us;
}

static long elapsed_us(const struct timeval *from, const struct timeval *to) {
  return (to->tv_sec - from->tv_sec) * 1000000L + (to->tv_usec - from->tv_usec);
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
  static int (*real)(struct timeval *restrict, void *restrict);
  if (!real)
    real = (int (*)(struct timeval *restrict, void *restrict))dlsym(RTLD_NEXT, "gettimeofday");
  struct timeval start;
  int status = real(&start, NULL);
  if (status != 0)
    return status;
  do
    status = real(tv, tz);
  while (status == 0 && elapsed_us(&start, tv) >= 0 && elapsed_us(&start, tv) < delay_us());
  return status;
}
