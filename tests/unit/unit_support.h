// What the unit tests share: a fresh working folder per test, the standard output of a call
// captured as bytes, and fatal paths run in a death-test child whose output is kept.
#ifndef UNIT_SUPPORT_H
#define UNIT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "las_bytes.h"

namespace unit {

// Each test runs in a folder of its own, so that file names in messages stay short.
class InTempDir : public testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "slabsift-unit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path home_;
    std::filesystem::path dir_;
};

// What f printed on the standard output.
template <class F>
std::string printed(F&& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// f must end the process with status -1 (255) after printing exactly `expected`. The child
// writes its standard output to a file in the temporary folder, read back here.
inline void expect_fatal(const std::function<void()>& f, const std::string& expected) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("slabsift-fatal-" + std::to_string(getpid()) + ".out")).string();
    const char* path = file.c_str();
    std::remove(path);
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            f();
            std::fflush(stdout);
            std::_Exit(0);
        },
        testing::ExitedWithCode(255), "");
    const fixture::Bytes out = fixture::read_file(path);
    std::remove(path);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
}

}  // namespace unit

#endif
