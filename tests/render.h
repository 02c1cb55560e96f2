// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_RENDER_H
#define PLOUGHDRAW_TESTS_RENDER_H

#include <cstddef>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

// Where the suite keeps its scratch files: $TMPDIR when it is set, /tmp
// otherwise.  Builders that sandbox a build often give a private TMPDIR
// and no writable /tmp.
std::string scratch_dir();

// A new, empty file in scratch_dir(), open for reading and writing,
// close-on-exec and removed already, so that nothing is left behind however
// the test ends and no child inherits it; -1, with errno set, if it cannot
// be made.
int scratch_fd();

// The same, as a stream; null, with errno set, if it cannot be made.
std::FILE *scratch_file();

// The refusal, as the program writes it on standard error.
extern const char REFUSAL[];

// The program's report of a write that failed with the given errno.
std::string write_error(int error);

// Everything in f from its start, as one string.
std::string read_all(std::FILE *f);

// Everything print_tractor writes for the given count, as one string.
std::string render(int wheels);

// Whether got is expected, and if not, where the two first differ, with a
// stretch of each around that place: pictures run to megabytes, and a
// child's standard error to tens of kilobytes, too much to print whole.
testing::AssertionResult same_text(const std::string &got, const std::string &expected);

// The 16 bytes of s before at and up to 240 from it, in C escapes and
// quoted: enough for the start of a sanitizer's report.
std::string excerpt(const std::string &s, std::size_t at);

#endif
