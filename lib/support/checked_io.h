// Checked I/O: a read, write, seek, flush or close whose failure ends the run, with that call's
// own reason; and the stream that closes itself.
#ifndef QUORVEX_SUPPORT_CHECKED_IO_H
#define QUORVEX_SUPPORT_CHECKED_IO_H

#include "fatal.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Ends the run through fatal() with "\nFailed to <action> <filename>: <reason>\n": the reason is
// "unexpected end of file" when stream (may be nullptr) stands at its end, otherwise errno's.
// errno must be the failing call's own: set it to 0 just before that call, so that a call that
// fails without setting it (a short write that names no cause) reports no reason rather than
// an earlier one; with errno 0 the message is "\nFailed to <action> <filename>\n".
[[noreturn]] void fatal_io(const char* action, const char* filename, FILE* stream);

// The family's checked I/O call: clears errno, makes the call (call() returns true when it
// succeeded) and, when it failed, ends the run through fatal_io(action, filename, stream), so
// that the message gives that call's own reason or none. For example
//   checked_io("write", name, f, [&] { return std::fwrite(p, n, 1, f) == 1; });
template <class Call>
void checked_io(const char* action, const char* filename, FILE* stream, Call&& call) {
    errno = 0;
    if (!call()) fatal_io(action, filename, stream);
}

// Reads up to `bytes` at offset `at` of the descriptor fd (pread, again after an interrupted or a
// partial read), without moving its position, so that threads may read one file at once.
// Returns how many bytes were read: fewer at the file's end or after an error (errno says).
size_t pread_fully(int fd, void* to, size_t bytes, uint64_t at);

// A stream closed on every way out of the scope that opened it, a fatal unwind in a build with
// QUORVEX_FATAL_THROWS included. Paths that write release it and check fclose themselves.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

#endif
