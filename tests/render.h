// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_RENDER_H
#define PLOUGHDRAW_TESTS_RENDER_H

#include <cstdio>
#include <string>

// Everything in f from its start, as one string.
std::string read_all(std::FILE *f);

// Everything print_tractor writes for the given count, as one string.
std::string render(int wheels);

#endif
