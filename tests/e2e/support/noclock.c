/* Preloaded into an NTP daemon that serves the end-to-end tests: every call
 * that would set or slew the host clock succeeds without touching it, and
 * reports the clock as idle and undisciplined. The daemon then believes its
 * corrections took effect and serves as a synchronised server, while the host
 * clock stays the host's. */
#define _GNU_SOURCE
#include <string.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>

/* No slew in progress: olddelta zero tells the daemon the last one ended. */
int adjtime(const struct timeval *delta, struct timeval *olddelta) {
  (void)delta;
  if (olddelta) {
    olddelta->tv_sec = 0;
    olddelta->tv_usec = 0;
  }
  return 0;
}

/* Reads and writes of the kernel's clock discipline: nothing pending and no
 * frequency correction, whatever was asked. */
static int idle_discipline(struct timex *tx) {
  if (tx)
    memset(tx, 0, sizeof *tx);
  return TIME_OK;
}

int adjtimex(struct timex *tx) { return idle_discipline(tx); }
int ntp_adjtime(struct timex *tx) { return idle_discipline(tx); }

int clock_adjtime(clockid_t clock, struct timex *tx) {
  (void)clock;
  return idle_discipline(tx);
}

int settimeofday(const struct timeval *tv, const struct timezone *tz) {
  (void)tv;
  (void)tz;
  return 0;
}

int clock_settime(clockid_t clock, const struct timespec *ts) {
  (void)clock;
  (void)ts;
  return 0;
}
