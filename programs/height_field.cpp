// The height above ground field of the output's records.
#include "height_field.h"

#include "selection.h"

void addHeightField(LASPreamble& preamble, const char* inName) {
    const LASExtraBytesDescriptor field =
        las_extra_bytes_field(las_extra_float, "HeightAboveGround", "Height above the terrain raster");
    static_assert(sizeof(float) == HEIGHT_BYTES);
    las_add_extra_bytes_field(&preamble, field, inName);
}
