// The number of threads the library's work may use.
#ifndef QUORVEX_SUPPORT_THREADS_H
#define QUORVEX_SUPPORT_THREADS_H

// How many CPUs this process may run on (its affinity), at least 1.
unsigned usable_cpus();

// The threads that readers and writers opened from now on use: LAZ chunks decoded and encoded
// by a pool of that many, and (when more than one) a LAS file's blocks read ahead of the caller
// by a thread of the reader's own. 1 does every step on the calling thread, one after another. By
// default usable_cpus(). The records, the bytes written and the messages are the same whatever
// the number. 0 sets the default again.
void set_work_threads(unsigned threads);
unsigned work_threads();

#endif
