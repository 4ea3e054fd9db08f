// The output's life: the checks of its name against the files the run reads and the console,
// the temporary file it is written as, and at the end its rename into place, its copy into a
// pipe or device, or its erasure.
#ifndef SLABSIFT_OUTPUT_H
#define SLABSIFT_OUTPUT_H

#include "Quorvex_LiDAR.h"

#include <string>
#include <sys/types.h>

// The output as the run writes it: always a temporary file first, which the output's name
// receives only once it is whole and its header true, so that no way of ending the run leaves
// a partial file under that name, spoils a previous output or hands a reader part of one.
//
// A regular file (or one not there yet) is replaced: the temporary file is made beside the
// file the name stands for (through symbolic links, the last one's target, so that the links
// stay) and renamed onto it. A pipe or a device is not the run's to replace: it is opened at
// once, as the shell's > opens it (a FIFO waits for its reader), and receives the finished
// file, which is written in $TMPDIR and removed from its folder as soon as it is made, so
// that not even SIGKILL leaves it behind.
struct Output {
    const char* outName = nullptr;  // as the command line gives it
    File file;                      // the temporary file
    std::string target;             // the regular file it replaces
    File sink;                      // or the pipe or device it is copied into
    off_t writing = 0;              // the bytes handed to the kernel to write (writeOutputAhead)
};

// True when the output is one of the files the run reads: the input LAS file, the raster, or
// the header of a binary grid (even under another path or a link). The raster is read before
// the output is opened, but emptying it would still destroy the user's terrain model.
bool outputIsRead(const char* rasterName, const char* inName, const char* outName);

// True when the output leads to where the console text goes (the standard output, as
// /dev/stdout, /proc/self/fd/1 or a link to either, or the same terminal): the text and the
// points would be mixed in one stream.
bool outputIsConsole(const char* outName);

// Opens the temporary file of the output outName, registered with the fatal path so that any
// failure or signal removes it (and for a pipe or device, the sink); refusals are fatal.
Output openOutput(const char* outName);

// Starts the kernel writing the bytes written to a replacing output so far, a few MiB at a
// time, while the run goes on: the sync at the finish then has little left to wait for (66 MB
// written at the end took it some 20 ms). Called after each block the pass writes.
void writeOutputAhead(Output& out);

// Puts the finished file, its header written, under its name: made durable, closed and renamed
// onto the file it replaces, or copied into the pipe or device.
void finishOutput(Output& out);

// A run that kept no point leaves no file under the output's name: the temporary file goes,
// and so does a previous output (through a symbolic link, its target; the link is left, as
// after any removal of its target). A pipe or device receives nothing: a reader sees the end
// of its stream at once.
void eraseOutput(Output& out);

#endif
