// The checks of the family's command-line arguments.
#include "support/arguments.h"

#include "las/check.h"
#include "support/fatal.h"

#include <cctype>
#include <cstring>
#include <string>
#include <sys/stat.h>

void check_numeric_argument(const char* str) {
    int points = 0;
    int minuses = 0;
    bool only_allowed = true;
    for (const char* c = str; *c != '\0'; ++c) {
        if (*c == '.') ++points;
        else if (*c == '-') ++minuses;
        else if (*c < '0' || *c > '9') only_allowed = false;
    }
    const bool lone_sign = std::strcmp(str, ".") == 0 || std::strcmp(str, "-") == 0;
    if (!only_allowed || points > 1 || minuses > 1 || lone_sign) fatal("\nInvalid argument value (%s)\n", str);
}

int16_t check_YN(const char* text) {
    for (const char* ok : {"Y", "N", "y", "n"})
        if (std::strcmp(text, ok) == 0) return 0;
    std::printf("\nASCII Header Flag should be either Y (y) or N (n)\n");
    return -1;
}

void check_DEM(const char* str) {
    if (check_file_extension(str, "asc") < 0 && check_file_extension(str, "flt") < 0)
        fatal("\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n");
    if (check_file_extension(str, "flt") < 0) return;
    // Exactly the name without its extension and ".hdr": the rule the family's tools document.
    const std::string header = std::string(str, std::strlen(str) - 4) + ".hdr";
    if (file_access(header.c_str()) < 0)
        fatal("\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n");
}

std::string DEM_header_name(const char* dem) {
    const size_t length = std::strlen(dem);
    const std::string stem(dem, length >= 4 ? length - 4 : 0);
    const std::string lower = stem + ".hdr";
    if (length < 4) return lower;
    // The eight ways of writing "hdr", as bits: bit 2 upper-cases the 'h', bit 1 the 'd', bit 0
    // the 'r'. Lower case first, then the case of the grid's own extension, then the others.
    unsigned own = 0;
    for (int k = 0; k < 3; ++k)
        if (std::isupper(static_cast<unsigned char>(dem[length - 3 + k]))) own |= 4u >> k;
    unsigned ways[8] = {0};
    int count = 1;
    if (own != 0) ways[count++] = own;
    for (unsigned way = 1; way < 8; ++way)
        if (way != own) ways[count++] = way;
    struct stat st {};
    for (const unsigned way : ways) {
        std::string name = stem + ".";
        for (int k = 0; k < 3; ++k) name += way & (4u >> k) ? "HDR"[k] : "hdr"[k];
        if (stat(name.c_str(), &st) == 0) return name;
    }
    return lower;
}
