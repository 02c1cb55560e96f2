// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_SCRATCH_H
#define PLOUGHDRAW_TESTS_SCRATCH_H

#include <cstdio>
#include <string>

// Where the suite keeps its scratch files: $TMPDIR when it is set, /tmp
// otherwise.  Builders that sandbox a build often give a private TMPDIR
// and no writable /tmp.
std::string scratch_dir();

// A new, empty file in scratch_dir(), open for reading and writing, and
// removed already, so that nothing is left behind however the test ends;
// -1, with errno set, if it cannot be made.
int scratch_fd();

// The same, as a stream; null, with errno set, if it cannot be made.
std::FILE *scratch_file();

// Everything in f from its start, as one string.
std::string read_all(std::FILE *f);

#endif
