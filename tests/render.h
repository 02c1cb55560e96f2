// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_RENDER_H
#define PLOUGHDRAW_TESTS_RENDER_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// Everything in f from its start, as one string.
std::string read_all(std::FILE *f);

// Everything print_tractor writes for the given count, as one string.
std::string render(int wheels);

// Whether got is expected, and if not, where the two first differ, with a
// short stretch of each around that place: pictures run to megabytes,
// too much to print whole.
testing::AssertionResult same_text(const std::string &got, const std::string &expected);

#endif
