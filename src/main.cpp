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
// The renderer does not look at its writes, so they are all judged here:
// the error flag remembers any write that failed along the way, and the
// close flushes what is left and reports what only shows up then.  The
// reason is what errno holds from the write that failed.
bool
close_stdout_or_report()
{
	bool failed = std::ferror(stdout) != 0;
	int error = failed ? errno : 0;

	if (std::fclose(stdout) != 0 && !failed) {
		failed = true;
		error = errno;
	}
	if (failed)
		std::fprintf(stderr, "ploughdraw: write error: %s\n", std::strerror(error));
	return !failed;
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
