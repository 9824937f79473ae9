// Processor time used, for the benchmarks.
#pragma once

namespace platform {

// User plus system seconds of this process.
double processCpuSeconds();
// Of the children this process has waited for (POSIX); 0 on Windows, which
// does not add them up.
double childrenCpuSeconds();
// Of the calling thread.
double threadCpuSeconds();

}  // namespace platform
