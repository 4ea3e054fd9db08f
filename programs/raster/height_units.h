// Units of length as files name them, by their conversion factors to the metre: what the
// coordinate check compares, so that centimetres under metres differ and "meter" is "metre".
// Header-only, since the GDAL module links nothing of the tool.
#ifndef SLABSIFT_HEIGHT_UNITS_H
#define SLABSIFT_HEIGHT_UNITS_H

#include <cctype>
#include <string_view>

// Whether a and b are the same text but for the case of their letters.
inline bool sameWordAnyCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// Metres in one unit named name (GDAL's band units, a .prj's or a WKT's unit names, in any
// case and with or without a plural s); 0 for a name not known.
inline double metresPerUnit(std::string_view name) {
    struct Unit {
        const char* name;
        double metres;
    };
    static constexpr double US_FOOT = 1200.0 / 3937.0;
    static constexpr Unit UNITS[] = {
        {"m", 1.0},           {"metre", 1.0},         {"meter", 1.0},
        {"cm", 0.01},         {"centimetre", 0.01},   {"centimeter", 0.01},
        {"mm", 0.001},        {"millimetre", 0.001},  {"millimeter", 0.001},
        {"dm", 0.1},          {"decimetre", 0.1},     {"decimeter", 0.1},
        {"km", 1000.0},       {"kilometre", 1000.0},  {"kilometer", 1000.0},
        {"ft", 0.3048},       {"foot", 0.3048},       {"feet", 0.3048},
        {"international foot", 0.3048},               {"US survey foot", US_FOOT},
        {"US survey feet", US_FOOT},                  {"ftUS", US_FOOT},
        {"us-ft", US_FOOT},   {"foot_us", US_FOOT},
        {"in", 0.0254},       {"inch", 0.0254},       {"inches", 0.0254},
        {"yd", 0.9144},       {"yard", 0.9144},
    };
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    for (const Unit& u : UNITS)
        if (sameWordAnyCase(name, u.name) || (name.size() > 1 && (name.back() | 0x20) == 's' &&
                                   sameWordAnyCase(name.substr(0, name.size() - 1), u.name)))
            return u.metres;
    return 0.0;
}

// The EPSG units of length a GeoTIFF key names by its code: the name and the metres in one.
struct EpsgUnit {
    int code;
    const char* name;
    double metres;
};

// The unit of the code; nullptr for a code not known.
inline const EpsgUnit* epsgUnit(int code) {
    static constexpr EpsgUnit UNITS[] = {
        {9001, "metre", 1.0},        {9002, "foot", 0.3048},          {9003, "US survey foot", 1200.0 / 3937.0},
        {9036, "kilometre", 1000.0}, {1025, "millimetre", 0.001},     {1033, "centimetre", 0.01},
        {9096, "yard", 0.9144},
    };
    for (const EpsgUnit& u : UNITS)
        if (u.code == code) return &u;
    return nullptr;
}

#endif
