// The run's options: the command line taken apart once, before anything else is done with it.
//
//   Slabsift [--height-above-ground] [--bilinear] <Raster> <Input> <Output> <Minimum> <Maximum>
//   Slabsift --help
//   Slabsift --version
//
// Options come before the five arguments: the first argument that does not begin with "--",
// or the one after a "--", is the raster's name, and every argument from there on is one of the
// five, whatever it begins with (a Minimum of -1.5, an output named --x.las).
#ifndef SLABSIFT_OPTIONS_H
#define SLABSIFT_OPTIONS_H

// What a command line asks for: a run, or only the usage with the options, or the version.
enum class Request { run, help, version };

struct RunOptions {
    Request request = Request::run;
    // Store each kept point's height above the terrain in an extra-bytes field.
    bool heightAboveGround = false;
    // Interpolate the terrain from the four cell centres around each point.
    bool bilinear = false;
    // The five arguments as given; the names stage checks them and converts the limits.
    const char* rasterName = nullptr;
    const char* inName = nullptr;
    const char* outName = nullptr;
    const char* lowText = nullptr;
    const char* highText = nullptr;
};

// Takes the command line apart. --help or --version among the options asks for that alone
// (the first one met). An option that is neither these nor one of the run's prints the banner,
// says which, prints the usage with the options and ends the run through fatal_exit(); a
// number of arguments other than five after the options prints the banner and the usage and
// ends the same way.
RunOptions readOptions(int argc, char** argv);

#endif
