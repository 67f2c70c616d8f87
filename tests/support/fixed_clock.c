/* Preloaded into the programs under test (LD_PRELOAD): gettimeofday reports
   the whole seconds given in PELMORA_TEST_CLOCK, so the test chooses the seed
   of a run. The microseconds stay those of the real clock, which the seed must
   not depend on. Without the variable the real time is reported. */
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
    (void)tz;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_nsec / 1000;
    const char *fixed = getenv("PELMORA_TEST_CLOCK");
    if (fixed && *fixed) tv->tv_sec = (time_t)strtoll(fixed, NULL, 10);
    return 0;
}
