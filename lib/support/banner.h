// The family's banner.
#ifndef QUORVEX_SUPPORT_BANNER_H
#define QUORVEX_SUPPORT_BANNER_H

// Prints the family's banner, naming the maintainer fixed when the library was built.
void credits();

#endif
