// The height above ground that --height-above-ground writes into every kept point: the extra
// bytes field each output record gains (the selection pass writes its values).
#ifndef SLABSIFT_HEIGHT_FIELD_H
#define SLABSIFT_HEIGHT_FIELD_H

#include "Quorvex_LiDAR.h"

// Makes the output's preamble (a copy of the input's, read from inName) describe the field
// HeightAboveGround, a float after the records' own bytes, in its Extra Bytes VLR.
void addHeightField(LASPreamble& preamble, const char* inName);

#endif
