// The command line taken apart: which arguments are options, which are the five, and what
// each option sets. What the run then prints for each is the command-line table's
// (tests/cli/test_run.py).
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    Request request;
    bool heightAboveGround, bilinear;
    std::vector<std::string> five;  // empty when the request is not a run
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "Slabsift");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const RunOptions o = readOptions(static_cast<int>(args.size()), argv.data());
    Parsed p{o.request, o.heightAboveGround, o.bilinear, {}};
    if (o.request == Request::run)
        for (const char* a : {o.rasterName, o.inName, o.outName, o.lowText, o.highText}) p.five.emplace_back(a);
    return p;
}

TEST(Options, TakenApart) {
    const std::vector<std::string> FIVE = {"dem.asc", "in.las", "out.las", "-1.5", "30"};
    auto with = [&](std::vector<std::string> before) {
        before.insert(before.end(), FIVE.begin(), FIVE.end());
        return before;
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Request request;
        bool heightAboveGround, bilinear;
        std::vector<std::string> five;
    };
    const Case cases[] = {
        {"no option", FIVE, Request::run, false, false, FIVE},
        {"height above ground", with({"--height-above-ground"}), Request::run, true, false, FIVE},
        {"bilinear", with({"--bilinear"}), Request::run, false, true, FIVE},
        {"both, either order", with({"--bilinear", "--height-above-ground"}), Request::run, true, true, FIVE},
        {"an option twice", with({"--bilinear", "--bilinear"}), Request::run, false, true, FIVE},
        {"-- ends the options", with({"--bilinear", "--"}), Request::run, false, true, FIVE},
        {"after --, -- begins an argument",
         {"--", "--bilinear", "in.las", "out.las", "0", "1"},
         Request::run,
         false,
         false,
         {"--bilinear", "in.las", "out.las", "0", "1"}},
        {"a single - begins an argument",
         {"-dem.asc", "in.las", "out.las", "-1", "-0.5"},
         Request::run,
         false,
         false,
         {"-dem.asc", "in.las", "out.las", "-1", "-0.5"}},
        {"help", {"--help"}, Request::help, false, false, {}},
        {"help before the arguments", with({"--help"}), Request::help, false, false, {}},
        {"help after an option", {"--bilinear", "--help"}, Request::help, false, true, {}},
        {"version", {"--version"}, Request::version, false, false, {}},
        {"the first of help and version", {"--version", "--help"}, Request::version, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.request, c.request);
        EXPECT_EQ(p.heightAboveGround, c.heightAboveGround);
        EXPECT_EQ(p.bilinear, c.bilinear);
        EXPECT_EQ(p.five, c.five);
    }
}

// Options come only before the five: one among them, or after them, is an argument, and then
// there are six.
TEST(Options, RefusedCommandLines) {
    const std::vector<std::vector<std::string>> refused = {
        {"--nope", "dem.asc", "in.las", "out.las", "0", "1"},
        {"--bilinear=yes", "dem.asc", "in.las", "out.las", "0", "1"},
        {"--bilinear", "--Help"},
        {"dem.asc", "--bilinear", "in.las", "out.las", "0", "1"},
        {"dem.asc", "in.las", "out.las", "0", "1", "--help"},
        {"--bilinear", "dem.asc", "in.las", "out.las", "0"},
        {"--"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.front() + " ... (" + std::to_string(args.size()) + " arguments)");
        EXPECT_EXIT(parse(args), testing::ExitedWithCode(255), "");
    }
}

}  // namespace
