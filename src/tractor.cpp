// SPDX-License-Identifier: BSD-2-Clause

#include <cstdio>
#include <string_view>

#include "tractor.h"

namespace {

// A piece goes out whole, in one call whose length is known where the
// piece is written, as fputs would have to count it.
bool
put(std::string_view piece, std::FILE *out)
{
	return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
}

// A run's length as a count to take down to zero: a loop on an unsigned
// count that stops at zero is the tightest the compilers make of it.  A
// length of zero or less draws nothing.
unsigned long long
count_of(long long length)
{
	return length > 0 ? static_cast<unsigned long long>(length) : 0;
}

// Run lengths are long long: 2 * wheels - 7 overflows an int near INT_MAX,
// and every count up to it must still get the length the layout asks for.
//
// The runs are nearly all of a large picture, so their characters go out
// with putc_unlocked, under the lock the caller holds as the unlocked calls
// require: it is the cheapest way stdio has to take a byte, and
// bench/check-speed holds it to what it costs.  Its result is EOF only
// from the call that had to write the buffer out and failed; while it
// stores into the buffer it is the character, and the compiler drops the
// test, so looking at every result costs nothing.
bool
put_run(int c, long long length, std::FILE *out)
{
	for (unsigned long long left = count_of(length); left != 0; left--) {
		if (putc_unlocked(c, out) == EOF)
			return false;
	}
	return true;
}

// Each small wheel goes out as its two characters, for the same reason,
// rather than in one fputs, whose locking and copying cost far more.
bool
put_small_wheels(long long count, std::FILE *out)
{
	for (unsigned long long left = count_of(count); left != 0; left--) {
		if (putc_unlocked('_', out) == EOF || putc_unlocked('O', out) == EOF)
			return false;
	}
	return true;
}

// One line of the picture a line of code.  It stops at the first piece or
// run that the stream could not take: the picture is lost then, and going
// on would only fail more writes, each of which may bury the errno of the
// first under its own.
bool
draw(long long body_length, long long extra_wheels, std::FILE *out)
{
	return put("         r", out) && put_run('-', body_length, out) && put("\n", out) &&
	    put("        _|" "\n", out) &&
	    put("       / |", out) && put_run('_', body_length, out) && put("\\_    \\\\" "\n", out) &&
	    put("      |   ", out) && put_run(' ', body_length, out) && put("|o|----\\\\" "\n", out) &&
	    put("      |___", out) && put_run('_', body_length, out) && put("___\\_--_\\\\" "\n", out) &&
	    put("     (O)_O", out) && put_small_wheels(extra_wheels, out) && put("_(O)    \\\\" "\n", out);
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
	draw(body_length, extra_wheels, out);
	funlockfile(out);
}
