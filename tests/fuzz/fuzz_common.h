// What the fuzz harnesses share: a private scratch folder, writing the fuzzer's bytes to
// a file there, and a quiet standard output. The routines under test read files by name and
// print a great deal, so every input becomes a file and the printing goes to /dev/null.
#ifndef FUZZ_COMMON_H
#define FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "Quorvex_LiDAR.h"

// The scratch folder of this process (made on first use, removed with its files at exit) with
// name appended.
std::string scratch_path(const char* name);

// Writes size bytes to path, replacing the file.
void write_bytes(const std::string& path, const uint8_t* data, size_t size);

// Sends the standard output to /dev/null, once per process.
void silence_stdout();

// Loads the raster file at path through readRaster, as the run would, survives its refusal
// and releases whatever was loaded.
void load_raster(const std::string& path);

// The whole run on the fuzzer's bytes written as the input named input (.las or .laz), to an
// output named output, over a fixed 4 x 4 ASCII grid with a no-data cell and a NaN cell, with the
// limits low and high, with three work threads, and once more with --height-above-ground and
// --bilinear; survives its refusals and removes the output.
void run_over_fixed_grid(const uint8_t* data, size_t size, const char* input, const char* output, const char* low,
                         const char* high);

// Calls f, which may end in a fatal refusal. In the fuzzing build the refusal throws and is
// caught here, so that the fuzzer goes on; in the replay build it ends the child process that
// replays the input, as it ends the tool.
template <class F>
void survive_refusal(F&& f) {
#ifdef QUORVEX_FATAL_THROWS
    try {
        f();
    } catch (const quorvex_fatal&) {
    }
#else
    f();
#endif
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#endif
