// The failure of a checked I/O call.
#include "support/checked_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

size_t pread_fully(int fd, void* to, size_t bytes, uint64_t at) {
    auto* into = static_cast<unsigned char*>(to);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = pread(fd, into + got, bytes - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

void fatal_io(const char* action, const char* filename, FILE* stream) {
    const int err = errno;  // before anything here can change it
    if (stream != nullptr && std::feof(stream) && !std::ferror(stream))
        fatal("\nFailed to %s %s: unexpected end of file\n", action, filename);
    if (err == 0) fatal("\nFailed to %s %s\n", action, filename);
    fatal("\nFailed to %s %s: %s\n", action, filename, std::strerror(err));
}
