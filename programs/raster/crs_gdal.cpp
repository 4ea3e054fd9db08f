// The coordinate check: when the LAS file and the raster both declare a coordinate system and
// the two differ (in the horizontal system, its linear unit, or the unit of heights), one
// warning line says so before the pass. Feet against metres makes every height test wrong by a
// factor of 3.28 without a word otherwise. The systems are compared by GDAL's
// OGRSpatialReference; this file is built only when GDAL is.
#include "gdal_module.h"

#include "Quorvex_LiDAR.h"  // the LAS header's layout

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A declared system: the spatial reference, and the unit heights are in (0 when unknown).
struct System {
    OGRSpatialReference srs;
    bool declared = false;
    double heightToMetre = 0;
    std::string heightUnit;
};

bool sameText(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// A unit of length by the names GDAL's drivers and EPSG give it; 0 for one not known.
double metresIn(const std::string& unit) {
    for (const char* m : {"m", "metre", "meter", "metres", "meters"})
        if (sameText(unit, m)) return 1.0;
    for (const char* f : {"ft", "foot", "feet", "international foot"})
        if (sameText(unit, f)) return 0.3048;
    for (const char* us : {"US survey foot", "ftUS", "us-ft", "US survey feet", "foot_us"})
        if (sameText(unit, us)) return 1200.0 / 3937.0;
    return 0.0;
}

void heightsFromSrs(System& s) {
    if (!s.srs.IsVertical() && !s.srs.IsCompound()) return;
    const char* name = nullptr;
    const double f = s.srs.GetTargetLinearUnits("VERT_CS", &name);
    if (f > 0 && name != nullptr) {
        s.heightToMetre = f;
        s.heightUnit = name;
    }
}

void heightsFromUnit(System& s, const std::string& unit) {
    if (s.heightToMetre > 0 || unit.empty()) return;
    if (const double f = metresIn(unit); f > 0) {
        s.heightToMetre = f;
        s.heightUnit = unit;
    }
}

void put16(std::string& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A one-pixel little-endian TIFF holding the LAS file's GeoTIFF keys as its own GeoTIFF tags
// (34735 the key directory, 34736 the doubles, 34737 the text), so that GDAL's GeoTIFF reader
// turns them into a spatial reference.
std::string tiffWithKeys(const std::string& keys, const std::string& doubles, const std::string& ascii) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::string data;  // values longer than four bytes, stored after the directory
        uint32_t value;
    };
    const std::string text = ascii.empty() || ascii.back() != '\0' ? ascii + '\0' : ascii;
    std::vector<Entry> e = {
        {256, 3, 1, "", 1},  {257, 3, 1, "", 1}, {258, 3, 1, "", 8}, {259, 3, 1, "", 1},
        {262, 3, 1, "", 1},  {273, 4, 1, "", 0}, {277, 3, 1, "", 1}, {278, 3, 1, "", 1},
        {279, 4, 1, "", 1},  {34735, 3, static_cast<uint32_t>(keys.size() / 2), keys, 0},
    };
    if (!doubles.empty()) e.push_back({34736, 12, static_cast<uint32_t>(doubles.size() / 8), doubles, 0});
    if (!ascii.empty()) e.push_back({34737, 2, static_cast<uint32_t>(text.size()), text, 0});
    const size_t directory = 8, after = directory + 2 + 12 * e.size() + 4;
    std::string b(after, '\0');
    b[0] = 'I';
    b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, directory);
    put16(b, directory, static_cast<uint16_t>(e.size()));
    for (size_t k = 0; k < e.size(); ++k) {
        const size_t at = directory + 2 + 12 * k;
        put16(b, at, e[k].tag);
        put16(b, at + 2, e[k].type);
        put32(b, at + 4, e[k].count);
        if (e[k].data.size() > 4) {
            if (b.size() % 2) b += '\0';  // values start on a word boundary
            put32(b, at + 8, static_cast<uint32_t>(b.size()));
            b += e[k].data;
        } else if (!e[k].data.empty()) {
            std::memcpy(&b[at + 8], e[k].data.data(), e[k].data.size());
        } else {
            put32(b, at + 8, e[k].value);
        }
    }
    // The pixel itself, where the strip offset points.
    put32(b, directory + 2 + 12 * 5 + 8, static_cast<uint32_t>(b.size()));
    b += '\0';
    return b;
}

// The system a LAS file declares in its variable-length records (and a 1.4 file's extended
// ones, after the points): the WKT record (2112) when it has one, otherwise its GeoTIFF keys
// (34735, with 34736 and 34737), whose vertical units key (4099) also gives the unit of heights.
// A record cut short by the file's end is not read.
System lasSystem(FILE* in, const LAS14Header& h) {
    System s;
    std::string wkt, keys, doubles, ascii;
    // The record whose header says it is user's record id, of length bytes from payloadAt.
    auto take = [&](const unsigned char* user, uint16_t id, unsigned long long payloadAt, uint64_t length) {
        if (std::strncmp(reinterpret_cast<const char*>(user), "LASF_Projection", 16) != 0) return;
        std::string* into = id == 2112    ? &wkt
                            : id == 34735 ? &keys
                            : id == 34736 ? &doubles
                            : id == 34737 ? &ascii
                                          : nullptr;
        if (into == nullptr || length > (1u << 20)) return;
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
    if (!wkt.empty()) {
        s.declared = s.srs.importFromWkt(wkt.c_str()) == OGRERR_NONE;
    } else if (keys.size() >= 8) {
        const std::string file = "/vsimem/slabsift_las_keys.tif";
        const std::string tiff = tiffWithKeys(keys, doubles, ascii);
        VSIFCloseL(VSIFileFromMemBuffer(file.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(tiff.data())),
                                        static_cast<vsi_l_offset>(tiff.size()), FALSE));
        if (GDALDatasetH ds = GDALOpenEx(file.c_str(), GDAL_OF_RASTER, nullptr, nullptr, nullptr)) {
            if (OGRSpatialReferenceH ref = GDALGetSpatialRef(ds)) {
                s.srs = *OGRSpatialReference::FromHandle(ref);
                s.declared = true;
            }
            GDALClose(ds);
        }
        VSIUnlink(file.c_str());
        if (s.declared) heightsFromSrs(s);
        for (size_t e = 8; e + 8 <= keys.size(); e += 8) {
            uint16_t key, location, value;
            std::memcpy(&key, &keys[e], 2);
            std::memcpy(&location, &keys[e + 2], 2);
            std::memcpy(&value, &keys[e + 6], 2);
            if (key == 4099 && location == 0)
                heightsFromUnit(s, value == 9001 ? "metre" : value == 9002 ? "foot" : value == 9003 ? "US survey foot" : "");
        }
        return s;
    }
    if (s.declared) heightsFromSrs(s);
    return s;
}

// The system a raster declares: GDAL's for a raster read through it or the tool's GeoTIFF reader; a ".prj" beside an ASCII
// or binary float grid (in the grid name's case, or upper case).
System rasterSystem(const char* name, const Raster& g) {
    System s;
    if (g.source) {
        std::string wkt, heightUnit;
        gdalRasterSystem(name, g, wkt, heightUnit);
        if (!wkt.empty()) s.declared = s.srs.importFromWkt(wkt.c_str()) == OGRERR_NONE;
        if (s.declared) heightsFromSrs(s);
        heightsFromUnit(s, heightUnit);
        return s;
    }
    for (const std::string& prj : prjNames(name)) {
        VSILFILE* f = VSIFOpenL(prj.c_str(), "rb");
        if (f == nullptr) continue;
        std::string text;
        char chunk[4096];
        for (size_t n; (n = VSIFReadL(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20);) text.append(chunk, n);
        VSIFCloseL(f);
        const size_t start = text.find_first_not_of(" \t\r\n");
        s.declared = start != std::string::npos && s.srs.SetFromUserInput(text.c_str() + start) == OGRERR_NONE;
        if (s.declared) heightsFromSrs(s);
        break;
    }
    return s;
}

// The unit of heights: the one declared, else that of a projected system's coordinates (a DEM
// in metres without a vertical system holds heights in metres); 0 when neither is known.
double heightUnitOf(const System& s) {
    if (s.heightToMetre > 0) return s.heightToMetre;
    return s.srs.IsProjected() ? s.srs.GetLinearUnits() : 0.0;
}

std::string described(const System& s) {
    const char* name = s.srs.GetName();
    const char* unit = nullptr;
    if (s.srs.IsGeographic()) s.srs.GetAngularUnits(&unit);
    else s.srs.GetLinearUnits(&unit);
    std::string text = std::string(name != nullptr ? name : "unnamed") + ", in " + (unit != nullptr ? unit : "unknown units");
    if (s.heightToMetre > 0 && !(s.srs.IsProjected() && s.heightToMetre == s.srs.GetLinearUnits()))
        text += ", heights in " + s.heightUnit;
    return text;
}

}  // namespace

void gdalCheckCoordinateSystems(const char* lasName, FILE* las, const LAS14Header& header, const char* rasterName,
                            const Raster& raster) {
    startGdal();
    const System a = lasSystem(las, header);
    if (!a.declared) return;
    const System b = rasterSystem(rasterName, raster);
    if (!b.declared) return;
    OGRSpatialReference ha(a.srs), hb(b.srs);
    ha.StripVertical();
    hb.StripVertical();
    const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                   "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    const bool sameHorizontal = ha.IsSame(&hb, options);
    const double ua = heightUnitOf(a), ub = heightUnitOf(b);
    const bool sameHeights = ua == 0 || ub == 0 || std::fabs(ua - ub) <= 1e-9 * ua;
    if (sameHorizontal && sameHeights) return;
    std::printf("Warning: the coordinate system of %s (%s) differs from that of %s (%s)\n", lasName,
                described(a).c_str(), rasterName, described(b).c_str());
}
