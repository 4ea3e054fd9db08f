// Replays saved inputs through a fuzz harness in an ordinary build: each argument is a file,
// or a folder whose files are replayed in name order. Each input runs in a child process of
// its own, where a fatal refusal ends the child with status 255 as it ends the tool; any other
// end (a crash, a sanitizer report, a leak) is a fault. A clean pass prints how many inputs ran.
#include "fuzz_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// True when the harness took the input without a fault.
bool replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return false;
    }
    if (child == 0) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::exit(0);  // through exit, so that the leak check and the scratch clean-up run
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255)) return true;
    if (WIFSIGNALED(status)) std::fprintf(stderr, "FAULT: %s ended by signal %d\n", file.c_str(), WTERMSIG(status));
    else std::fprintf(stderr, "FAULT: %s ended with status %d\n", file.c_str(), WEXITSTATUS(status));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int k = 1; k < argc; ++k) {
        const std::filesystem::path p = argv[k];
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(p);
        }
    }
    std::sort(files.begin(), files.end());
    size_t faults = 0;
    for (const auto& f : files) faults += !replay(f);
    if (faults > 0) {
        std::fprintf(stderr, "%zu of %zu inputs ended in a fault\n", faults, files.size());
        return 1;
    }
    std::fprintf(stderr, "%zu inputs replayed without a fault\n", files.size());
    return files.empty() ? 1 : 0;
}
