// The command line taken apart (what it may hold: options.h).
#include "options.h"

#include "Quorvex_LiDAR.h"
#include "console.h"

#include <cstdio>
#include <cstring>

namespace {

// Sets the option that text names; false for a text that names none.
bool takeOption(const char* text, RunOptions& options) {
    if (std::strcmp(text, "--height-above-ground") == 0) options.heightAboveGround = true;
    else if (std::strcmp(text, "--bilinear") == 0) options.bilinear = true;
    else if (std::strcmp(text, "--help") == 0) options.request = Request::help;
    else if (std::strcmp(text, "--version") == 0) options.request = Request::version;
    else return false;
    return true;
}

}  // namespace

RunOptions readOptions(int argc, char** argv) {
    RunOptions options;
    int first = 1;  // the first of the five arguments
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        if (argv[first][2] == '\0') {
            ++first;
            break;
        }
        if (!takeOption(argv[first], options)) {
            credits();
            std::printf("\nUnknown option (%s)\n", argv[first]);
            helpUsage();
            fatal_exit();
        }
        if (options.request != Request::run) return options;
    }
    if (argc - first != 5) {
        credits();
        usage();
        fatal_exit();
    }
    options.rasterName = argv[first];
    options.inName = argv[first + 1];
    options.outName = argv[first + 2];
    options.lowText = argv[first + 3];
    options.highText = argv[first + 4];
    return options;
}
