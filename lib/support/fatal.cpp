// The registered output, the cleanup signals and the fatal path.
#include "support/fatal.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The registered output: the string owns the name, the plain pointer is what the signal
// handler may read.
std::string g_output;
const char* volatile g_output_name = nullptr;

void remove_on_signal(int sig) {
    const char* name = g_output_name;
    if (name != nullptr) unlink(name);
    // SA_RESETHAND restored the default action; raising again ends the process as the signal
    // would have, once this handler returns.
    raise(sig);
}

}  // namespace

void register_output(const char* filename) {
    g_output_name = nullptr;
    if (filename == nullptr) {
        g_output.clear();
        return;
    }
    g_output = filename;
    g_output_name = g_output.c_str();
}

int remove_registered_output() {
    const char* name = g_output_name;
    g_output_name = nullptr;
    if (name == nullptr) return 0;
    return unlink(name) == 0 ? 0 : -1;
}

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

namespace {

// Every catchable signal whose default action ends the process: those that terminate it and
// those that dump core, then the real-time signals (whose range glibc knows only at run time).
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGSYS})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

// Holds off every signal that may remove the registered output while this guard lives, so
// that none falls between a change to the files and the registration that describes it.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t held = ending_signals();
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

struct sigaction cleanup_action() {
    struct sigaction sa {};
    sa.sa_handler = remove_on_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    return sa;
}

}  // namespace

void install_signal_cleanup() {
    const struct sigaction sa = cleanup_action();
    for (int sig : CLEANUP_SIGNALS) sigaction(sig, &sa, nullptr);
}

void install_every_signal_cleanup() {
    const struct sigaction sa = cleanup_action();
    const sigset_t set = ending_signals();
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (sigismember(&set, sig) != 1 || sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

FILE* open_registered_output(const char* filename) {
    // Held off between the open and the registration, an interruption cannot fall where the
    // file exists but the handler does not know it.
    const SignalsHeld held;
    FILE* f = std::fopen(filename, "wb");
    if (f != nullptr) register_output(filename);
    return f;
}

FILE* open_registered_temporary(char* name_template, unsigned permissions) {
    const SignalsHeld held;
    const int fd = mkstemp(name_template);
    if (fd < 0) return nullptr;
    FILE* f = fchmod(fd, static_cast<mode_t>(permissions)) == 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        unlink(name_template);
        errno = err;
        return nullptr;
    }
    register_output(name_template);
    return f;
}

int rename_registered_output(const char* filename) {
    const SignalsHeld held;
    const char* name = g_output_name;
    if (name == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (std::rename(name, filename) != 0) return -1;
    register_output(nullptr);
    return 0;
}

void fatal_exit() {
    remove_registered_output();
    std::fflush(stdout);
#ifdef QUORVEX_FATAL_THROWS
    throw quorvex_fatal{};
#else
    std::exit(-1);
#endif
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    fatal_exit();
}
