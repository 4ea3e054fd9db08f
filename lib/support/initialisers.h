// Fresh headers for new LAS 1.0, 1.1 and 1.2 files.
#ifndef QUORVEX_SUPPORT_INITIALISERS_H
#define QUORVEX_SUPPORT_INITIALISERS_H

#include "../las/layouts.h"

// Fill a caller's 227-byte block with the family's defaults for a new LAS 1.0, 1.1 or 1.2 file:
// signature, version, "Quorvex LiDAR Utilities" as generating software, header size and offset
// 227, format 0, no points, scale factors 1.0, offsets and bounds 0.0. Bytes 17 to 23, 27 to 57
// and 82 to 89 are left as they were.
void initialize_header10(LAS10Header* ph);
void initialize_header11(LAS11Header* ph);
void initialize_header12(LAS12Header* ph);

#endif
