// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_RENDER_H
#define PLOUGHDRAW_TESTS_RENDER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// What the layout makes of a count of four or more: the size of the whole
// picture, and the length of each of its six lines without its line feed.
std::uint64_t picture_bytes(long long wheels);
std::vector<std::uint64_t> line_lengths(long long wheels);

// Whether got is expected, and if not, where the two first differ, with a
// stretch of each around that place: pictures run to megabytes, and a
// child's standard error to tens of kilobytes, too much to print whole.
testing::AssertionResult same_text(const std::string &got, const std::string &expected);

#endif
