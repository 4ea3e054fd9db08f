// The failure of a checked I/O call.
#include "support/checked_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void fatal_io(const char* action, const char* filename, FILE* stream) {
    const int err = errno;  // before anything here can change it
    if (stream != nullptr && std::feof(stream) && !std::ferror(stream))
        fatal("\nFailed to %s %s: unexpected end of file\n", action, filename);
    if (err == 0) fatal("\nFailed to %s %s\n", action, filename);
    fatal("\nFailed to %s %s: %s\n", action, filename, std::strerror(err));
}
