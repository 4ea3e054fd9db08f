// The coordinate check, as far as it goes without GDAL: what each side declares, read from the
// files themselves, and the declarations that are the same system on their face. Only a pair
// that this cannot tell apart from different systems loads the GDAL module, whose check
// (crs_gdal.cpp) gives the answer it always gave: GDAL, and PROJ's database behind it, cost a
// run some 60 ms, and most pairs are a LAS file without a system or the same EPSG code twice.
#include "crs_check.h"

#include "Quorvex_LiDAR.h"  // the LAS header's layout
#include "gdal_module.h"
#include "height_units.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t MOST_READ = 1u << 20;  // of a record or a .prj

// ---------------------------------------------------------------------------------------------
// WKT, as far as its names, authorities and units go
// ---------------------------------------------------------------------------------------------

// A node of a WKT: KEYWORD[value, ..., CHILD[...], ...] (or with round brackets), each value a
// quoted text (without its quotes) or a bare number or word.
struct WktNode {
    std::string keyword;
    std::vector<std::string> values;
    std::vector<WktNode> children;
};

bool isAnyOf(std::string_view word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (sameWordAnyCase(word, w)) return true;
    return false;
}

void skipBlanks(std::string_view t, size_t& at) {
    while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
}

// Parses the node that starts at at (its keyword); false for text that is not one. A nesting
// deeper than any system's is refused, so that no text can exhaust the stack.
bool parseNode(std::string_view t, size_t& at, WktNode& node, int depth) {
    if (depth > 32) return false;
    skipBlanks(t, at);
    const size_t start = at;
    while (at < t.size() && (std::isalnum(static_cast<unsigned char>(t[at])) || t[at] == '_')) ++at;
    node.keyword = std::string(t.substr(start, at - start));
    skipBlanks(t, at);
    if (node.keyword.empty() || at >= t.size() || (t[at] != '[' && t[at] != '(')) return false;
    const char close = t[at] == '[' ? ']' : ')';
    ++at;
    for (;;) {
        skipBlanks(t, at);
        if (at >= t.size()) return false;
        if (t[at] == '"') {
            std::string text;
            for (++at;; ++at) {
                if (at >= t.size()) return false;
                if (t[at] == '"') {
                    if (at + 1 < t.size() && t[at + 1] == '"') {
                        text += '"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                text += t[at];
            }
            node.values.push_back(std::move(text));
        } else {
            size_t end = at;
            while (end < t.size() && t[end] != ',' && t[end] != close && t[end] != '[' && t[end] != '(') ++end;
            size_t after = end;
            skipBlanks(t, after);
            if (end < t.size() && (t[end] == '[' || t[end] == '(')) {
                node.children.emplace_back();
                if (!parseNode(t, at, node.children.back(), depth + 1)) return false;
            } else {
                std::string_view word = t.substr(at, end - at);
                while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.remove_suffix(1);
                if (word.empty()) return false;
                node.values.emplace_back(word);
                at = end;
            }
        }
        skipBlanks(t, at);
        if (at < t.size() && t[at] == ',') {
            ++at;
            continue;
        }
        if (at < t.size() && t[at] == close) {
            ++at;
            return true;
        }
        return false;
    }
}

// The node's own EPSG code (its last AUTHORITY or ID child), 0 when it has none.
int epsgCode(const WktNode& n) {
    int code = 0;
    for (const WktNode& c : n.children)
        if (isAnyOf(c.keyword, {"AUTHORITY", "ID"}) && c.values.size() >= 2 && sameWordAnyCase(c.values[0], "EPSG")) {
            char* end = nullptr;
            const long v = std::strtol(c.values[1].c_str(), &end, 10);
            code = *end == '\0' && v > 0 && v < 32767 ? static_cast<int>(v) : -1;
        }
    return code;
}

// The factor of the node's unit: its own UNIT (or LENGTHUNIT, ANGLEUNIT) child, or that of its
// coordinate system's first axis; 0 when it names none.
double unitFactor(const WktNode& n) {
    for (const WktNode& c : n.children)
        if (isAnyOf(c.keyword, {"UNIT", "LENGTHUNIT", "ANGLEUNIT"}) && c.values.size() >= 2)
            return std::strtod(c.values[1].c_str(), nullptr);
    for (const WktNode& c : n.children)
        if (sameWordAnyCase(c.keyword, "AXIS")) return unitFactor(c);
    return 0.0;
}

// ---------------------------------------------------------------------------------------------
// A declaration reduced to its EPSG codes
// ---------------------------------------------------------------------------------------------

// The codes of a declaration, and the units it states beside them (factors; 0 where it states
// none). A WKT states every unit its codes have, so its units are the codes' own; GeoTIFF keys
// may state a unit that overrides the code's.
struct Codes {
    bool readable = false;
    bool unknownUnit = false;  // a unit of heights that cannot be read: GDAL's check names it
    bool fromWkt = false;
    int projected = 0, geographic = 0, vertical = 0;
    double linear = 0, angular = 0, height = 0;
};

bool horizontalFromWkt(const WktNode& n, Codes& c) {
    if (isAnyOf(n.keyword, {"PROJCS", "PROJCRS", "PROJECTEDCRS"})) {
        c.projected = epsgCode(n);
        c.linear = unitFactor(n);
        for (const WktNode& base : n.children)
            if (isAnyOf(base.keyword, {"GEOGCS", "BASEGEOGCRS", "BASEGEODCRS"})) c.angular = unitFactor(base);
        return c.projected > 0;
    }
    if (isAnyOf(n.keyword, {"GEOGCS", "GEOGCRS", "GEOGRAPHICCRS"})) {
        c.geographic = epsgCode(n);
        c.angular = unitFactor(n);
        return c.geographic > 0;
    }
    return false;
}

Codes codesOfWkt(std::string_view text) {
    Codes c;
    c.fromWkt = true;
    WktNode root;
    size_t at = 0;
    if (!parseNode(text, at, root, 0)) return c;
    skipBlanks(text, at);
    if (at != text.size()) return c;
    if (!isAnyOf(root.keyword, {"COMPD_CS", "COMPOUNDCRS"})) {
        c.readable = horizontalFromWkt(root, c);
        return c;
    }
    bool horizontal = false, vertical = false;
    for (const WktNode& part : root.children) {
        if (isAnyOf(part.keyword, {"VERT_CS", "VERTCRS", "VERTICALCRS"})) {
            if (vertical) return c;
            vertical = true;
            c.vertical = epsgCode(part);
            c.height = unitFactor(part);
            if (c.vertical <= 0) return c;
        } else if (!isAnyOf(part.keyword, {"AUTHORITY", "ID", "USAGE", "REMARK"})) {
            if (horizontal || !horizontalFromWkt(part, c)) return c;
            horizontal = true;
        }
    }
    c.readable = horizontal && vertical;
    return c;
}

double angularFactor(int code) {
    if (code == 9101) return 1.0;                                       // radian
    if (code == 9102 || code == 9122) return 3.14159265358979323846 / 180;  // degree
    return 0.0;
}

// Keys read only as codes: the model type, the raster type and the citations say nothing of the
// system beyond them; any other key (a projection's parameters, a datum of its own) leaves the
// keys to GDAL.
Codes codesOfKeys(const std::vector<uint16_t>& k) {
    Codes c;
    if (k.size() < 4) return c;
    int model = 0;
    for (size_t e = 4; e + 4 <= k.size() && e / 4 <= k[3]; e += 4) {
        const uint16_t key = k[e], location = k[e + 1], value = k[e + 3];
        if (key == 1025 || key == 1026 || key == 2049 || key == 3073 || key == 4097) continue;
        if (location != 0) return c;
        switch (key) {
            case 1024: model = value; break;
            case 2048: c.geographic = value; break;
            case 3072: c.projected = value; break;
            case 4096: c.vertical = value; break;
            case 3076:
            case 4099: {
                const EpsgUnit* u = epsgUnit(value);
                c.unknownUnit = u == nullptr;
                if (u == nullptr) return c;
                (key == 3076 ? c.linear : c.height) = u->metres;
                break;
            }
            case 2054:
                c.angular = angularFactor(value);
                if (c.angular == 0) return c;
                break;
            default: return c;
        }
    }
    auto code = [](int v) { return v > 0 && v < 32767; };
    // A projected system's own geographic one is the code's: a key naming another is GDAL's.
    if (c.projected != 0) c.readable = code(c.projected) && c.geographic == 0 && (model == 0 || model == 1);
    else c.readable = code(c.geographic) && (model == 0 || model == 2) && c.linear == 0;
    if (c.vertical != 0 && !code(c.vertical)) c.readable = false;
    return c;
}

// Two units of one code: the same factor, or one side stating none where the other is a WKT
// (whose unit is the code's own).
bool sameUnit(double a, bool aWkt, double b, bool bWkt) {
    if (a != 0 && b != 0) return std::fabs(a - b) <= 1e-9 * std::fabs(a);
    if (a == 0 && b == 0) return true;
    return a == 0 ? bWkt : aWkt;
}

bool sameCodes(const Codes& a, const Codes& b) {
    return a.readable && b.readable && a.projected == b.projected && a.geographic == b.geographic &&
           a.vertical == b.vertical && sameUnit(a.linear, a.fromWkt, b.linear, b.fromWkt) &&
           sameUnit(a.angular, a.fromWkt, b.angular, b.fromWkt) &&
           (a.vertical != 0 ? sameUnit(a.height, a.fromWkt, b.height, b.fromWkt)
                            : a.height == b.height);  // heights stated without a vertical system
}

// The text of a WKT or .prj with the blanks outside its quotes dropped, up to its first NUL.
std::string withoutBlanks(const std::string& text) {
    std::string out;
    bool quoted = false;
    for (const char c : text) {
        if (c == '\0') break;
        if (c == '"') quoted = !quoted;
        if (quoted || !std::isspace(static_cast<unsigned char>(c))) out += c;
    }
    return out;
}

const std::string& textOf(const DeclaredSystem& s) { return !s.wkt.empty() ? s.wkt : s.prj; }

Codes codesOf(const DeclaredSystem& s) {
    Codes c = !textOf(s).empty() ? codesOfWkt(withoutBlanks(textOf(s))) : codesOfKeys(s.keys);
    if (!s.heightUnit.empty() && c.vertical == 0) {
        // A band's unit of heights stands in for a vertical system's.
        const double metres = metresPerUnit(s.heightUnit);
        c.unknownUnit = metres == 0;
        if (metres == 0 || c.height != 0) c.readable = false;
        c.height = metres;
    }
    return c;
}

}  // namespace

DeclaredSystem lasDeclaredSystem(FILE* in, const LAS14Header& h) {
    DeclaredSystem s;
    std::string keys, doubles;
    // The record whose header says it is user's record id, of length bytes from payloadAt.
    auto take = [&](const unsigned char* user, uint16_t id, unsigned long long payloadAt, uint64_t length) {
        // A user id fills its 16 bytes without a NUL when it is that long: read no further.
        const char* id16 = reinterpret_cast<const char*>(user);
        if (std::string_view(id16, strnlen(id16, 16)) != "LASF_Projection") return;
        std::string* into = id == 2112    ? &s.wkt
                            : id == 34735 ? &keys
                            : id == 34736 ? &doubles
                            : id == 34737 ? &s.ascii
                                          : nullptr;
        if (into == nullptr || length > MOST_READ) return;
        std::string payload(static_cast<size_t>(length), '\0');
        const ssize_t got = pread(fileno(in), payload.data(), payload.size(), static_cast<off_t>(payloadAt));
        if (got == static_cast<ssize_t>(length)) *into = payload;
    };
    unsigned long long at = h.HeaderSize;
    for (uint32_t k = 0; k < h.NumberOfVariableLengthRecords && at + 54 <= h.OffsetToData; ++k) {
        unsigned char v[54];
        if (pread(fileno(in), v, 54, static_cast<off_t>(at)) != 54) break;
        uint16_t id, length;
        std::memcpy(&id, v + 18, 2);
        std::memcpy(&length, v + 20, 2);
        take(v + 2, id, at + 54, length);
        at += 54ull + length;
    }
    at = h.VersionMinor >= 4 ? h.StartOfFirstExtendedVariableLengthRecord : 0;
    for (uint32_t k = 0; at != 0 && k < h.NumberOfExtendedVariableLengthRecords; ++k) {
        unsigned char v[60];
        if (pread(fileno(in), v, 60, static_cast<off_t>(at)) != 60) break;
        uint16_t id;
        uint64_t length;
        std::memcpy(&id, v + 18, 2);
        std::memcpy(&length, v + 20, 8);
        take(v + 2, id, at + 60, length);
        if (length > (1ull << 62)) break;
        at += 60ull + length;
    }
    // The records' values, little-endian as the host's.
    for (size_t at = 0; at + 2 <= keys.size(); at += 2) std::memcpy(&s.keys.emplace_back(), &keys[at], 2);
    for (size_t at = 0; at + 8 <= doubles.size(); at += 8) std::memcpy(&s.doubles.emplace_back(), &doubles[at], 8);
    return s;
}

std::array<std::string, 2> prjNames(const char* rasterName) {
    const std::string name = rasterName;
    const std::string base = name.substr(0, name.size() >= 3 ? name.size() - 3 : 0);
    return {base + "prj", base + "PRJ"};
}

DeclaredSystem prjDeclaredSystem(const char* rasterName) {
    DeclaredSystem s;
    for (const std::string& prj : prjNames(rasterName)) {
        File f(std::fopen(prj.c_str(), "rb"));
        if (!f) continue;
        char chunk[4096];
        for (size_t n; s.prj.size() < MOST_READ && (n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;)
            s.prj.append(chunk, n);
        // A .prj of blanks alone declares nothing.
        if (s.prj.find_first_not_of(" \t\r\n") == std::string::npos) s.prj.clear();
        break;
    }
    return s;
}

bool sameSystemOnItsFace(const DeclaredSystem& a, const DeclaredSystem& b) {
    const Codes ca = codesOf(a), cb = codesOf(b);
    if (ca.unknownUnit || cb.unknownUnit) return false;
    if (a.heightUnit == b.heightUnit) {
        if (!textOf(a).empty() && withoutBlanks(textOf(a)) == withoutBlanks(textOf(b))) return true;
        if (textOf(a).empty() && textOf(b).empty() && a.keys.size() >= 4 && a.keys == b.keys &&
            a.doubles == b.doubles && withoutBlanks(a.ascii) == withoutBlanks(b.ascii))
            return true;
    }
    return sameCodes(ca, cb);
}

void checkCoordinateSystems(const char* lasName, FILE* las, const LAS14Header& header, const char* rasterName,
                            const Raster& raster) {
    const DeclaredSystem lasSystem = lasDeclaredSystem(las, header);
    if (!lasSystem.declared()) return;
    // An .asc or .flt has its system in a .prj beside it, if anywhere; a raster a library reads,
    // from that library.
    const DeclaredSystem rasterSystem = raster.source ? raster.source->declaredSystem() : prjDeclaredSystem(rasterName);
    if (!rasterSystem.declared() || sameSystemOnItsFace(lasSystem, rasterSystem)) return;
    gdalCheckSystems(lasName, lasSystem, rasterName, rasterSystem);
}
