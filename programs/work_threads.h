// The run's threads, from its environment.
#ifndef SLABSIFT_WORK_THREADS_H
#define SLABSIFT_WORK_THREADS_H

// Sets the library's work threads from SLABSIFT_THREADS: unset or empty, as many as the CPUs the
// process may use; otherwise a whole number from 1 to max_work_threads, or the run ends through
// fatal() with "\nSLABSIFT_THREADS must be a whole number from 1 to 256, not \"<value>\"\n".
void setWorkThreads();

inline constexpr unsigned max_work_threads = 256;

#endif
