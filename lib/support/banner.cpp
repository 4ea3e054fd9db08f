// The family's banner, naming whoever maintains this build.
#include "support/banner.h"

#include <cstdio>

#ifndef QUORVEX_MAINTAINER
#define QUORVEX_MAINTAINER "the Slabsift maintainers"
#endif
#ifndef QUORVEX_ORGANISATION
#define QUORVEX_ORGANISATION "Quorvex LiDAR Utilities"
#endif
#ifndef QUORVEX_ADDRESS
#define QUORVEX_ADDRESS "(no postal address given at build time)"
#endif

void credits() {
    std::printf("\nQuorvex LiDAR Utilities");
    std::printf("\n\nDeveloped and maintained by %s", QUORVEX_MAINTAINER);
    std::printf("\n%s", QUORVEX_ORGANISATION);
    std::printf("\n%s", QUORVEX_ADDRESS);
    std::printf("\n\n** No warranty regarding script behavior is given or implied **");
    std::printf("\n** Acknowledging the author's efforts ensures script updates and availability **\n");
}
