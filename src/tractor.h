// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TRACTOR_H
#define PLOUGHDRAW_TRACTOR_H

#include <cstdio>

// Draws the six-line tractor with the given number of wheels on out.  Any
// count is accepted: below four the stretching runs are empty and the bare
// frame is drawn.  Drawing stops at the first write that fails, so errno
// still holds its error on return.  Nothing is flushed here; the caller
// looks at the stream once it is done with it.
void print_tractor(int wheels, std::FILE *out = stdout);

#endif
