/*
 * Reads the processor time the kernel has accounted, for the process, its children and the thread,
 * and turns it into seconds.
 */
#include <sys/resource.h>
#include <time.h>

#include "platform/cpu_time.h"

namespace platform {

namespace {
double usageSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  // Whole seconds and microseconds are summed apart, so no carry is needed: 1.7 s user and 0.6 s
  // system give 1 + 1300000 / 1e6 = 2.3.
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
}  // namespace

double processCpuSeconds() { return usageSeconds(RUSAGE_SELF); }

double childrenCpuSeconds() { return usageSeconds(RUSAGE_CHILDREN); }

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace platform
