// Quorvex_LiDAR: the family's one header, as installed. The library's headers lie in the folder
// Quorvex_LiDAR beside this file, so that their folders (las, support) take no names of their own
// in the include directory.
#include "Quorvex_LiDAR/Quorvex_LiDAR.h"
