// Quorvex_LiDAR: the LAS routines shared by the Quorvex family of LiDAR tools.
//
// The family's one header. Read the headers it includes, in their order, as the whole
// interface: the record layouts of LAS 1.0 to 1.4 first (headers, point formats 0 to 10, the
// wave packet, the extended VLR header) with the facts of each version and format, then the
// failure mechanism every tool shares, then the routines. Every routine prints its own
// messages on the standard output. Check routines return a signed 16-bit result, non-negative
// on success and -1 on failure; callers test only the sign. Every other failure is fatal: it
// goes through fatal_exit(), which removes the output being written (if one is registered) and
// ends the process with status -1.
//
// The layouts are the on-disk bytes. LAS is little-endian and the family reads and writes the
// blocks as they are, so the library is built for little-endian hosts only.
#ifndef QUORVEX_LIDAR_H
#define QUORVEX_LIDAR_H

#include "las/layouts.h"          // the record layouts
#include "las/versions.h"         // the facts of each version and point format
#include "support/fatal.h"        // the registered output, the cleanup signals, the fatal path
#include "support/checked_io.h"   // checked I/O and the self-closing stream
#include "las/check.h"            // the file checks
#include "las/sums.h"             // header recomputation: record sums and header setters
#include "las/blocks.h"           // LAS or LAZ by blocks of records
#include "las/extra_bytes.h"      // extra bytes fields and their descriptors
#include "support/banner.h"       // the banner
#include "support/arguments.h"    // the argument checks
#include "support/initialisers.h" // fresh LAS 1.0 to 1.2 headers
#include "support/sorts.h"        // the index-carrying quicksorts
#include "support/threads.h"      // the work threads

#endif
