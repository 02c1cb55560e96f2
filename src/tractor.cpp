// SPDX-License-Identifier: BSD-2-Clause

#include <cstdio>

#include "tractor.h"

namespace {

// How many run characters go out between two looks at the stream's error
// flag: far fewer than any stdio buffer holds, so that once a write has
// failed, drawing stops before the stream tries another.
constexpr long long CHECK_EVERY = 256;

bool
put(const char *piece, std::FILE *out)
{
	return std::fputs(piece, out) != EOF;
}

// Run lengths are long long: 2 * wheels - 7 overflows an int near INT_MAX,
// and every count up to it must still get the length the layout asks for.
// A length of zero or less draws nothing.
//
// The runs are nearly all of a large picture, so their characters go out
// with putc_unlocked, under the lock the caller holds as the unlocked calls
// require: it is the cheapest way stdio has to take a byte, and
// bench/check-speed holds it to what it costs.  Rather than look at each
// character's result, the loop looks at the error flag, which any failed
// write sets, every CHECK_EVERY characters.
bool
put_run(int c, long long length, std::FILE *out)
{
	for (long long done = 0; done < length; done += CHECK_EVERY) {
		const long long end = length - done < CHECK_EVERY ? length : done + CHECK_EVERY;
		for (long long i = done; i < end; i++)
			putc_unlocked(c, out);
		if (std::ferror(out))
			return false;
	}
	return true;
}

// Each small wheel goes out as its two characters, for the same reason,
// rather than in one fputs, whose locking and copying cost far more.
bool
put_small_wheels(long long count, std::FILE *out)
{
	for (long long done = 0; done < count; done += CHECK_EVERY / 2) {
		const long long end = count - done < CHECK_EVERY / 2 ? count : done + CHECK_EVERY / 2;
		for (long long i = done; i < end; i++) {
			putc_unlocked('_', out);
			putc_unlocked('O', out);
		}
		if (std::ferror(out))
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
