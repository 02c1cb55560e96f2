// SPDX-License-Identifier: BSD-2-Clause

// ploughdraw prints an ASCII-art tractor with as many wheels as its one
// argument asks for, seven without one, and refuses fewer than four.  It has
// no options on purpose: the argument is read as atoi reads a number, so
// something like -h is simply a count of 0 and is refused like any other.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tractor.h"

namespace {

constexpr int DEFAULT_WHEELS = 7;
constexpr int MIN_WHEELS = 4;

// strtol reads the same white space, sign and digits as atoi, but unlike
// atoi it has a defined result past the range, so a number beyond either end
// of int becomes that end instead of wrapping round to some other count.
int
wheels_from(const char *arg)
{
	const long n = std::strtol(arg, nullptr, 10);

	if (n > INT_MAX)
		return INT_MAX;
	if (n < INT_MIN)
		return INT_MIN;
	return static_cast<int>(n);
}

// A picture that did not reach its destination must not end in success.
// The error flag tells of a write that failed while drawing, which was the
// renderer's last, so errno still holds its reason; the flush sends what
// is left, and the close reports what some file systems (NFS, FUSE) only
// tell then.  The first failure is the one that lost the picture, so its
// errno is the reason given: a write's error wins over the close's,
// whether the write failed midway or in the final flush.
bool
close_stdout_or_report()
{
	const bool write_failed = std::ferror(stdout) != 0 || std::fflush(stdout) != 0;
	const int write_error = write_failed ? errno : 0;
	const bool close_failed = std::fclose(stdout) != 0;

	if (!write_failed && !close_failed)
		return true;
	std::fprintf(stderr, "ploughdraw: write error: %s\n", std::strerror(write_failed ? write_error : errno));
	return false;
}

}

int
main(int argc, char *argv[])
{
	const int wheels = argc > 1 ? wheels_from(argv[1]) : DEFAULT_WHEELS;

	if (wheels < MIN_WHEELS) {
		std::fputs("ploughdraw: ERROR!! Tractors must have at least four wheels!! FOOL!\n", stderr);
		return EXIT_FAILURE;
	}
	print_tractor(wheels);
	return close_stdout_or_report() ? EXIT_SUCCESS : EXIT_FAILURE;
}
