// SPDX-License-Identifier: BSD-2-Clause

#include <cstdio>

#include "tractor.h"

namespace {

// Run lengths are long long: 2 * wheels - 7 overflows an int near INT_MAX,
// and every count up to it must still get the length the layout asks for.
// A length of zero or less draws nothing.
//
// The runs are nearly all of a large picture, so their characters go out
// with putc_unlocked, under the lock the caller holds as the unlocked calls
// require: it is the cheapest way stdio has to take a byte, and
// bench/check-speed holds it to what it costs.
void
put_run(int c, long long length, std::FILE *out)
{
	for (long long i = 0; i < length; i++)
		putc_unlocked(c, out);
}

// Each small wheel goes out as its two characters, for the same reason,
// rather than in one fputs, whose locking and copying cost far more.
void
put_small_wheels(long long count, std::FILE *out)
{
	for (long long i = 0; i < count; i++) {
		putc_unlocked('_', out);
		putc_unlocked('O', out);
	}
}

}

void
print_tractor(int wheels, std::FILE *out)
{
	// The body grows two columns per wheel, one less than the small wheels
	// underneath it take, so that the right-hand edge slopes.
	const long long body_length = 2LL * wheels - 7;
	const long long extra_wheels = wheels - 3LL;

	flockfile(out);

	std::fputs("         r", out);
	put_run('-', body_length, out);
	putc_unlocked('\n', out);

	std::fputs("        _|" "\n", out);

	std::fputs("       / |", out);
	put_run('_', body_length, out);
	std::fputs("\\_    \\\\" "\n", out);

	std::fputs("      |   ", out);
	put_run(' ', body_length, out);
	std::fputs("|o|----\\\\" "\n", out);

	std::fputs("      |___", out);
	put_run('_', body_length, out);
	std::fputs("___\\_--_\\\\" "\n", out);

	std::fputs("     (O)_O", out);
	put_small_wheels(extra_wheels, out);
	std::fputs("_(O)    \\\\" "\n", out);

	funlockfile(out);
}
