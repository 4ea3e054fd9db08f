// The coordinate check's look at two declarations without GDAL: which pairs it calls the same
// system on their face (the same EPSG codes, the same text but for blanks, the same keys), and
// that every pair something else could tell apart is left to GDAL. A pair it wrongly called the
// same would lose GDAL's warning; one it leaves to GDAL only costs the run GDAL's start.
#include "crs_check.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace {

// GeoTIFF keys: the directory's header (version 1.1.0, the count), then each key's four values
// (key, location, count, value).
std::vector<uint16_t> keys(std::initializer_list<std::initializer_list<uint16_t>> entries) {
    std::vector<uint16_t> k = {1, 1, 0, static_cast<uint16_t>(entries.size())};
    for (const auto& e : entries) k.insert(k.end(), e);
    return k;
}

DeclaredSystem byKeys(std::vector<uint16_t> k, std::string ascii = "") {
    DeclaredSystem s;
    s.keys = std::move(k);
    s.ascii = std::move(ascii);
    return s;
}

DeclaredSystem byWkt(std::string wkt, std::string heightUnit = "") {
    DeclaredSystem s;
    s.wkt = std::move(wkt);
    s.heightUnit = std::move(heightUnit);
    return s;
}

DeclaredSystem byPrj(std::string text) {
    DeclaredSystem s;
    s.prj = std::move(text);
    return s;
}

const std::string GEOG = "GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS 1980\",6378137,"
                         "298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],"
                         "AUTHORITY[\"EPSG\",\"4269\"]]";
std::string projected(const char* unit, double factor, const char* code) {
    return "PROJCS[\"NAD83 / New York Long Island\"," + GEOG +
           ",PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",41.0333333333333],"
           "UNIT[\"" + unit + "\"," + std::to_string(factor) + "],AUTHORITY[\"EPSG\",\"" + code + "\"]]";
}
const std::string WKT1_M = projected("metre", 1, "32118");
const std::string WKT1_FT = projected("US survey foot", 0.304800609601219, "2263");
const std::string WKT2_M =
    "PROJCRS[\"NAD83 / New York Long Island\",BASEGEOGCRS[\"NAD83\",DATUM[\"North American Datum 1983\","
    "ELLIPSOID[\"GRS 1980\",6378137,298.257222101,LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,"
    "ANGLEUNIT[\"degree\",0.0174532925199433]],ID[\"EPSG\",4269]],CONVERSION[\"SPCS83 New York Long Island zone\","
    "METHOD[\"Lambert Conic Conformal (2SP)\",ID[\"EPSG\",9802]]],CS[Cartesian,2],AXIS[\"easting (X)\",east,"
    "ORDER[1],LENGTHUNIT[\"metre\",1]],AXIS[\"northing (Y)\",north,ORDER[2],LENGTHUNIT[\"metre\",1]],"
    "USAGE[SCOPE[\"Engineering survey\"],AREA[\"New York\"],BBOX[40.47,-74.26,41.3,-71.8]],ID[\"EPSG\",32118]]";
const std::string COMPOUND = "COMPD_CS[\"NAD83 / New York Long Island + NAVD88 height\"," + WKT1_M +
                             ",VERT_CS[\"NAVD88 height\",VERT_DATUM[\"North American Vertical Datum 1988\",2005],"
                             "UNIT[\"metre\",1],AXIS[\"Up\",UP],AUTHORITY[\"EPSG\",\"5703\"]]]";
// The text of an ESRI .prj, which names no authority.
const std::string ESRI = "PROJCS[\"NAD_1983_StatePlane_New_York_Long_Island_FIPS_3104\",GEOGCS[\"GCS_North_American_1983\","
                         "DATUM[\"D_North_American_1983\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],"
                         "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
                         "PROJECTION[\"Lambert_Conformal_Conic\"],UNIT[\"Meter\",1.0]]";

// The keys of EPSG 32118 as a LAS file or GDAL writes them.
const auto PROJECTED = keys({{1024, 0, 1, 1}, {1025, 0, 1, 1}, {3072, 0, 1, 32118}});

// Each pair both ways round: same, the same system on its face; otherwise left to GDAL.
struct Pair {
    const char* what;
    DeclaredSystem a, b;
};

TEST(CrsCheck, PairsOnTheirFace) {
    const Pair same[] = {
        {"keys against a WKT's authority", byKeys(PROJECTED), byWkt(WKT1_M)},
        {"keys against a WKT2's ID", byKeys(PROJECTED), byWkt(WKT2_M)},
        {"keys against a .prj with the authority", byKeys(PROJECTED), byPrj(WKT1_M + "\n")},
        {"keys without the model type", byKeys(keys({{3072, 0, 1, 32118}})), byWkt(WKT1_M)},
        {"keys with their citations, against a WKT",
         byKeys(keys({{1024, 0, 1, 1}, {1026, 34737, 22, 0}, {3072, 0, 1, 32118}}), "NAD83 / New York Long Is|"),
         byWkt(WKT1_M)},
        {"keys with the code's own units", byKeys(keys({{1024, 0, 1, 1}, {2054, 0, 1, 9102}, {3072, 0, 1, 32118},
                                                        {3076, 0, 1, 9001}})),
         byWkt(WKT1_M)},
        {"keys of another raster type", byKeys(keys({{1024, 0, 1, 1}, {1025, 0, 1, 2}, {3072, 0, 1, 32118}})),
         byKeys(PROJECTED)},
        {"the same keys, citations and all", byKeys(keys({{1024, 0, 1, 1}, {1026, 34737, 4, 0}, {3072, 0, 1, 32767}}), "own|"),
         byKeys(keys({{1024, 0, 1, 1}, {1026, 34737, 4, 0}, {3072, 0, 1, 32767}}), "own|")},
        {"a geographic system both ways", byKeys(keys({{1024, 0, 1, 2}, {2048, 0, 1, 4269}})), byWkt(GEOG)},
        {"a compound system both ways", byKeys(keys({{1024, 0, 1, 1}, {3072, 0, 1, 32118}, {4096, 0, 1, 5703}})),
         byWkt(COMPOUND)},
        {"an ESRI text but for blanks", byWkt(ESRI + std::string(1, '\0')),
         byPrj("  " + [] {
             std::string laid;
             for (const char c : ESRI) laid += c == ',' ? std::string(",\r\n\t ") : std::string(1, c);
             return laid;
         }() + "\n")},
    };
    const Pair leftToGdal[] = {
        {"other codes", byKeys(PROJECTED), byWkt(WKT1_FT)},
        {"an ESRI text against keys", byKeys(PROJECTED), byPrj(ESRI)},
        {"ESRI texts that differ inside a name", byPrj(ESRI), byPrj([] {
             std::string other = ESRI;
             other.replace(other.find("New_York"), 8, "New York");
             return other;
         }())},
        {"heights in feet beside the code", byKeys(keys({{1024, 0, 1, 1}, {3072, 0, 1, 32118}, {4099, 0, 1, 9002}})),
         byWkt(WKT1_M)},
        {"heights in metres beside the code", byKeys(keys({{1024, 0, 1, 1}, {3072, 0, 1, 32118}, {4099, 0, 1, 9001}})),
         byWkt(WKT1_M)},
        {"a linear unit overriding the code's", byKeys(keys({{1024, 0, 1, 1}, {3072, 0, 1, 32118}, {3076, 0, 1, 9002}})),
         byWkt(WKT1_M)},
        {"a linear unit against none", byKeys(keys({{3072, 0, 1, 32118}, {3076, 0, 1, 9001}})), byKeys(PROJECTED)},
        {"a user-defined system", byKeys(keys({{1024, 0, 1, 1}, {3072, 0, 1, 32767}, {3074, 0, 1, 16031}})),
         byKeys(keys({{1024, 0, 1, 1}, {3072, 0, 1, 32767}, {3074, 0, 1, 16031}, {3078, 34736, 1, 0}}))},
        {"a projection's own keys", byKeys(keys({{1024, 0, 1, 1}, {3072, 0, 1, 32118}, {3075, 0, 1, 8}})),
         byWkt(WKT1_M)},
        {"a geographic key beside the projected one",
         byKeys(keys({{1024, 0, 1, 1}, {2048, 0, 1, 4326}, {3072, 0, 1, 32118}})), byWkt(WKT1_M)},
        {"a model type that is not the code's", byKeys(keys({{1024, 0, 1, 2}, {3072, 0, 1, 32118}})), byWkt(WKT1_M)},
        {"a vertical system on one side", byKeys(keys({{3072, 0, 1, 32118}, {4096, 0, 1, 5703}})), byWkt(WKT1_M)},
        {"a compound system against its horizontal part", byWkt(COMPOUND), byWkt(WKT1_M)},
        {"a band's unit of heights", byKeys(PROJECTED), byWkt(WKT1_M, "cm")},
        {"a band's unit that cannot be read, the same on both sides", byWkt(WKT1_M, "furlong"), byWkt(WKT1_M, "furlong")},
        {"the same keys with a unit of heights that cannot be read",
         byKeys(keys({{3072, 0, 1, 32118}, {4099, 0, 1, 9999}})), byKeys(keys({{3072, 0, 1, 32118}, {4099, 0, 1, 9999}}))},
        {"a WKT that does not parse", byWkt("PROJCS[\"x\",AUTHORITY[\"EPSG\",\"32118\"]"), byKeys(PROJECTED)},
        {"a WKT with text after it", byWkt(WKT1_M + "]"), byKeys(PROJECTED)},
        {"a WKT whose quote does not end", byWkt("PROJCS[\"x,AUTHORITY[\"EPSG\",\"32118\"]]"), byKeys(PROJECTED)},
        {"a WKT nested deeper than any system", byWkt([] {
             std::string deep = "PROJCS[\"x\",";
             for (int k = 0; k < 40; ++k) deep += "A[";
             deep += "1";
             for (int k = 0; k < 40; ++k) deep += "]";
             return deep + ",AUTHORITY[\"EPSG\",\"32118\"]]";
         }()),
         byKeys(PROJECTED)},
        {"another authority's code", byWkt([] {
             std::string other = WKT1_M;
             other.replace(other.rfind("\"EPSG\""), 6, "\"ESRI\"");
             return other;
         }()),
         byKeys(PROJECTED)},
    };
    for (const auto& [cases, expected] : {std::pair{std::span<const Pair>(same), true}, std::pair{std::span<const Pair>(leftToGdal), false}})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(sameSystemOnItsFace(c.a, c.b), expected);
            EXPECT_EQ(sameSystemOnItsFace(c.b, c.a), expected);
        }
}

}  // namespace
