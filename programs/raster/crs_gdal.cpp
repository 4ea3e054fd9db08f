// The coordinate check, for the declarations that crs_check.cpp cannot tell apart on their face:
// when the LAS file and the raster declare different systems (in the horizontal system, its
// linear unit, or the unit of heights), one warning line says so before the pass. Feet against
// metres makes every height test wrong by a factor of 3.28 without a word otherwise. The systems
// are compared by GDAL's OGRSpatialReference, units of heights by their factors to the metre;
// this file is built only when GDAL is.
#include "gdal_module.h"

#include "height_units.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A declared system: the spatial reference, and the unit heights are in (0 when unknown), or
// the name of a unit of heights that cannot be read.
struct System {
    OGRSpatialReference srs;
    bool declared = false;
    double heightToMetre = 0;
    std::string heightUnit;
    std::string unknownHeightUnit;
};

void heightsFromSrs(System& s) {
    if (!s.srs.IsVertical() && !s.srs.IsCompound()) return;
    const char* name = nullptr;
    const double f = s.srs.GetTargetLinearUnits("VERT_CS", &name);
    if (f > 0 && name != nullptr) {
        s.heightToMetre = f;
        s.heightUnit = name;
    }
}

// A unit of heights named beside the system: compared by its factor, named when it has none.
void heightsFromUnit(System& s, const std::string& unit, double metres) {
    if (s.heightToMetre > 0 || unit.empty()) return;
    if (metres > 0) {
        s.heightToMetre = metres;
        s.heightUnit = unit;
    } else {
        s.unknownHeightUnit = unit;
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

// The system a declaration gives: a ".prj"'s text as GDAL reads any user's text; a WKT;
// otherwise GeoTIFF keys, whose vertical units key (4099) also gives the unit of heights; and a
// raster band's unit of heights where the system gives none.
System systemOf(const DeclaredSystem& d) {
    System s;
    bool fromKeys = false;
    if (!d.prj.empty()) {
        const size_t start = d.prj.find_first_not_of(" \t\r\n");
        s.declared = start != std::string::npos && s.srs.SetFromUserInput(d.prj.c_str() + start) == OGRERR_NONE;
    } else if (!d.wkt.empty()) {
        s.declared = s.srs.importFromWkt(d.wkt.c_str()) == OGRERR_NONE;
    } else if (d.keys.size() >= 4) {
        // GDAL reads no system at all from keys whose unit of heights it cannot read: that key
        // is left out, and the unit named.
        std::vector<uint16_t> known = d.keys;
        for (size_t e = 4; e + 4 <= known.size();) {
            if (known[e] == 4099 && known[e + 1] == 0 && epsgUnit(known[e + 3]) == nullptr) {
                s.unknownHeightUnit = "EPSG unit " + std::to_string(known[e + 3]);
                known.erase(known.begin() + static_cast<std::ptrdiff_t>(e), known.begin() + static_cast<std::ptrdiff_t>(e) + 4);
                if (known[3] > 0) --known[3];
            } else {
                e += 4;
            }
        }
        std::string keys(known.size() * 2, '\0'), doubles(d.doubles.size() * 8, '\0');
        std::memcpy(keys.data(), known.data(), keys.size());
        if (!doubles.empty()) std::memcpy(doubles.data(), d.doubles.data(), doubles.size());
        const std::string file = "/vsimem/slabsift_keys.tif";
        const std::string tiff = tiffWithKeys(keys, doubles, d.ascii);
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
        fromKeys = true;
    }
    if (!s.declared) return s;
    heightsFromSrs(s);
    for (size_t e = 4; fromKeys && e + 4 <= d.keys.size(); e += 4)
        if (d.keys[e] == 4099 && d.keys[e + 1] == 0) {
            if (const EpsgUnit* u = epsgUnit(d.keys[e + 3])) heightsFromUnit(s, u->name, u->metres);
        }
    heightsFromUnit(s, d.heightUnit, metresPerUnit(d.heightUnit));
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

void gdalCheckCoordinateSystems(const char* lasName, const DeclaredSystem& las, const char* rasterName,
                                const DeclaredSystem& raster) {
    startGdal();
    const System a = systemOf(las);
    if (!a.declared) return;
    const System b = systemOf(raster.readByGdal ? gdalFileSystem(rasterName) : raster);
    if (!b.declared) return;
    OGRSpatialReference ha(a.srs), hb(b.srs);
    ha.StripVertical();
    hb.StripVertical();
    const char* const options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                   "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    const bool sameHorizontal = ha.IsSame(&hb, options);
    const double ua = heightUnitOf(a), ub = heightUnitOf(b);
    const bool sameHeights = ua == 0 || ub == 0 || std::fabs(ua - ub) <= 1e-9 * ua;
    if (!sameHorizontal || !sameHeights)
        gdalHost().printSystemsDiffer(lasName, described(a).c_str(), rasterName, described(b).c_str());
    for (const auto& [name, s, other] : {std::tuple{lasName, &a, rasterName}, std::tuple{rasterName, &b, lasName}})
        if (!s->unknownHeightUnit.empty())
            gdalHost().printUnknownHeightUnit(s->unknownHeightUnit.c_str(), name, other);
}
