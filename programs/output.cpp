// The output's life (what it is for: output.h).
#include "output.h"

#include "raster.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when the output already exists and is the file read under another name (a relative
// path, a hard link, a symbolic link): opening it for writing would empty that file.
bool sameFile(const char* read, const char* output) {
    struct stat a {}, b {};
    return stat(read, &a) == 0 && stat(output, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file a name stands for: the name itself, or, while it is a symbolic link, where the link
// leads (a relative link from the folder that holds it). Empty for a loop of links.
std::string linkTarget(const char* name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t got = readlink(path.c_str(), to.data(), to.size());
        if (got < 0 || static_cast<size_t>(got) == to.size()) return {};
        to.resize(static_cast<size_t>(got));
        const size_t slash = path.rfind('/');
        path = to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return {};
}

// The process's file mode creation mask, as the kernel shows it: asking umask() would set it
// for a moment, and a file created meanwhile (by another thread of a program that runs this)
// would get other bits. 077 where it is not shown (a kernel before 4.7, no /proc), so that a
// new output is then never more open than the user's mask could make it.
mode_t creationMask() {
    unsigned mask = 077;
    File status(std::fopen("/proc/self/status", "r"));
    char line[256];
    while (status && std::fgets(line, sizeof line, status.get()) != nullptr)
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    return static_cast<mode_t>(mask & 0777);
}

// A hidden temporary name in folder (ending in '/', or empty) for a file that is to become the
// file path names: short enough to be valid whatever that name's length.
std::string temporaryName(const std::string& folder, const std::string& path) {
    const size_t slash = path.rfind('/');
    return folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1, 200) + ".XXXXXX";
}

[[noreturn]] void refuseOutput(const char* outName) {
    fatal("\nFailed to open %s for writing: %s\n", outName, std::strerror(errno));
}

// openOutput for a name that leads to something other than a regular file.
Output openSink(const char* outName) {
    Output out;
    out.outName = outName;
    const int fd = open(outName, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refuseOutput(outName);  // a folder named as the output among others
    out.sink.reset(fdopen(fd, "wb"));
    if (!out.sink) refuseOutput(outName);
    std::setvbuf(out.sink.get(), nullptr, _IONBF, 0);  // the copy writes whole blocks
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/";
    std::string temporary = temporaryName(folder, outName);
    out.file.reset(open_registered_temporary(temporary.data(), 0600));
    if (!out.file)
        fatal("\nFailed to create a temporary file in %s for %s: %s\n", folder.c_str(), outName, std::strerror(errno));
    // From here on it is reached through its descriptor only.
    checked_io("remove the temporary file of", outName, nullptr, [] { return remove_registered_output() == 0; });
    return out;
}

// Copies the finished temporary file into the pipe or device, and closes both.
void deliver(Output& out) {
    const char* outName = out.outName;
    const int from = fileno(out.file.get());
    unsigned char chunk[1 << 16];  // a pipe's whole buffer at a time
    for (off_t at = 0;;) {
        ssize_t got = 0;
        checked_io("read back the temporary file of", outName, nullptr, [&] {
            got = pread(from, chunk, sizeof chunk, at);
            return got >= 0;
        });
        if (got == 0) break;
        checked_io("write", outName, out.sink.get(), [&] {
            return std::fwrite(chunk, 1, static_cast<size_t>(got), out.sink.get()) == static_cast<size_t>(got);
        });
        at += got;
    }
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.sink.release()) == 0; });
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.file.release()) == 0; });
}

}  // namespace

bool outputIsRead(const char* rasterName, const char* inName, const char* outName) {
    const std::string header = rasterHeaderName(rasterName);
    return std::strcmp(inName, outName) == 0 || sameFile(inName, outName) || sameFile(rasterName, outName) ||
           (!header.empty() && sameFile(header.c_str(), outName));
}

bool outputIsConsole(const char* outName) {
    struct stat o {}, c {};
    if (stat(outName, &o) != 0 || fstat(STDOUT_FILENO, &c) != 0) return false;
    // A character device that is not a terminal (/dev/null under cron) mixes nothing anyone reads.
    if (S_ISCHR(c.st_mode) && !isatty(STDOUT_FILENO)) return false;
    return (o.st_dev == c.st_dev && o.st_ino == c.st_ino) ||
           (S_ISCHR(o.st_mode) && S_ISCHR(c.st_mode) && o.st_rdev == c.st_rdev);
}

Output openOutput(const char* outName) {
    struct stat st {};
    if (stat(outName, &st) == 0 && !S_ISREG(st.st_mode)) return openSink(outName);
    Output out;
    out.outName = outName;
    out.target = linkTarget(outName);
    errno = ELOOP;
    if (out.target.empty()) refuseOutput(outName);
    const bool exists = stat(out.target.c_str(), &st) == 0;
    if (exists) {
        // Renaming onto it needs only the folder's permission; a file that the user may not
        // write (mode 0444, another user's) is refused as the shell's > would refuse it.
        const int fd = open(out.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) refuseOutput(outName);
        close(fd);
    }
    // A replaced output keeps its permissions; a new one gets those fopen would give it.
    const unsigned permissions = exists ? st.st_mode & 07777 : 0666 & ~creationMask();
    const size_t slash = out.target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : out.target.substr(0, slash + 1);
    std::string temporary = temporaryName(folder, out.target);
    out.file.reset(open_registered_temporary(temporary.data(), permissions));
    if (!out.file) refuseOutput(outName);
    // ... and its owner and group, where the process may set them (root may; a user may only
    // give a file of theirs another group of theirs). A change of owner clears the set-user-ID
    // and set-group-ID bits, which are set again.
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        const int fd = fileno(out.file.get());
        if (fchown(fd, st.st_uid, st.st_gid) == 0)
            checked_io("set the mode of", outName, nullptr, [&] { return fchmod(fd, permissions) == 0; });
        else if (errno != EPERM)
            fatal_io("set the owner of", outName, nullptr);
    }
    return out;
}

void writeOutputAhead(Output& out) {
    constexpr off_t step = off_t{8} << 20;
    if (out.sink) return;  // copied at the end, never synced
    const int fd = fileno(out.file.get());
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < out.writing + step) return;
    // Only a start: a failure to write shows in the sync at the finish, which is checked.
    (void)sync_file_range(fd, out.writing, at - out.writing, SYNC_FILE_RANGE_WRITE);
    out.writing = at;
}

void finishOutput(Output& out) {
    const char* outName = out.outName;
    FILE* f = out.file.get();
    if (out.sink) return deliver(out);
    // On disk before it takes the output's name, so that a power cut after the rename cannot
    // leave the name on a file whose blocks never reached the disk.
    checked_io("sync", outName, nullptr, [&] { return fsync(fileno(f)) == 0; });
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.file.release()) == 0; });
    checked_io("rename the finished output to", outName, nullptr,
               [&] { return rename_registered_output(out.target.c_str()) == 0; });
}

void eraseOutput(Output& out) {
    const char* outName = out.outName;
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.file.release()) == 0; });
    if (out.sink) {
        checked_io("close", outName, nullptr, [&] { return std::fclose(out.sink.release()) == 0; });
        return;
    }
    checked_io("erase", outName, nullptr, [&] {
        return remove_registered_output() == 0 && (unlink(out.target.c_str()) == 0 || errno == ENOENT);
    });
}

