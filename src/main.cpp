// SPDX-License-Identifier: BSD-2-Clause

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tractor.h"
#include "wheels.h"

// The default is never refused, so main can put every count through the
// same test.
static_assert(drawable(DEFAULT_WHEELS), "the default must be drawable");

namespace {

// A picture that did not reach its destination must not end in success.
// The renderer does not look at its writes, so this one check after the
// final flush covers them all: the stream's error flag is sticky, and errno
// still holds the reason from the write that failed.
bool
output_ok()
{
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return true;
	std::fprintf(stderr, "ploughdraw: write error: %s\n", std::strerror(errno));
	return false;
}

}

int
main(int argc, char *argv[])
{
	const int wheels = argc > 1 ? wheels_from(argv[1]) : DEFAULT_WHEELS;

	if (!drawable(wheels)) {
		std::fputs("ploughdraw: ERROR!! Tractors must have at least four wheels!! FOOL!\n", stderr);
		return EXIT_FAILURE;
	}
	print_tractor(wheels);
	return output_ok() ? EXIT_SUCCESS : EXIT_FAILURE;
}
