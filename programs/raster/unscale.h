// How a band's stored values become cells: as `gdal_translate -ot Float32 -unscale` makes them.
// A stored value equal to the no-data value stays that value; any other becomes value x scale +
// offset, in double precision. Header-only: the GDAL module reads cells by the same rule.
#ifndef SLABSIFT_RASTER_UNSCALE_H
#define SLABSIFT_RASTER_UNSCALE_H

#include <cmath>

struct Unscale {
    bool scaled = false;
    double scale = 1.0, offset = 0.0;
    bool hasNodata = false;
    double nodata = 0.0;
};

inline bool isBandNodata(const Unscale& u, double v) {
    return u.hasNodata && (v == u.nodata || (std::isnan(u.nodata) && std::isnan(v)));
}

inline double unscaled(const Unscale& u, double v) { return isBandNodata(u, v) ? v : v * u.scale + u.offset; }

#endif
