// The failure mechanism the family's tools share: the output that a fatal failure or a signal
// removes, and the one way out.
#ifndef QUORVEX_SUPPORT_FATAL_H
#define QUORVEX_SUPPORT_FATAL_H

#include <cstdio>

// Names the file the tool is writing, so that a fatal failure or an interruption removes it
// rather than leave a file whose header contradicts its points; nullptr clears it. The name
// is copied.
void register_output(const char* filename);

// Removes the registered output now (if any) and clears the registration. Returns 0, or -1
// with errno set when the file could not be removed.
int remove_registered_output();

// Makes SIGINT, SIGTERM and SIGHUP remove the registered output before the process ends as
// the signal would end it.
void install_signal_cleanup();

// Makes every catchable signal whose default action ends the process (SIGPIPE, SIGXFSZ,
// SIGQUIT, SIGUSR1, SIGALRM, SIGSEGV, the real-time signals, ... as well as SIGINT, SIGTERM and
// SIGHUP) remove the registered output before the process ends as the signal would end it.
// A signal that the process started with ignored (as under nohup) stays ignored.
void install_every_signal_cleanup();

// Opens filename for binary writing (created or truncated) and registers it as the output,
// with the cleanup signals held off in between. Returns nullptr, registering nothing, when the
// file cannot be opened.
FILE* open_registered_output(const char* filename);

// Creates a new file from name_template, whose last six characters are "XXXXXX" and are
// replaced in place by a unique suffix (as mkstemp does), opens it for binary writing and
// registers it as the output, with the cleanup signals held off in between. The file gets
// exactly the permission bits given (mkstemp's own are 0600), those its final name is to have
// once it is renamed there. Returns nullptr with errno set, registering nothing, when no file
// could be created.
FILE* open_registered_temporary(char* name_template, unsigned permissions);

// Renames the registered output to filename and clears the registration, with the cleanup
// signals held off in between, so that an interruption either removes the file under its old
// name or leaves it whole under the new one. Returns 0, or -1 with errno set (the output then
// stays registered).
int rename_registered_output(const char* filename);

// The one way out on a fatal failure: removes the registered output, flushes the standard
// output and ends the process with status -1. In a build with QUORVEX_FATAL_THROWS defined
// (the fuzz harnesses) it throws quorvex_fatal instead, so that the caller can go on.
[[noreturn]] void fatal_exit();

// Prints the message (a printf format and its arguments) and then calls fatal_exit().
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef QUORVEX_FATAL_THROWS
struct quorvex_fatal {};
#endif

#endif
