// SPDX-License-Identifier: BSD-2-Clause

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "tractor.h"

namespace {

// A run goes out from a block of its filler, as yes(1) writes its line, in
// pieces this long: at least the size of the stream's buffer on glibc and
// FreeBSD's libc, which then write what is buffered and the rest of the
// piece straight to the descriptor, without copying it.  It is even, so a
// run of small wheels starts every piece with the underscore.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;

// A block of copies of a filler's two characters (the same one twice for a
// run of one character), so that every piece keeps the run's phase.
constexpr std::array<char, BLOCK_SIZE>
block_of(char first, char second)
{
	std::array<char, BLOCK_SIZE> block{};

	for (std::size_t i = 0; i < BLOCK_SIZE; i += 2) {
		block[i] = first;
		block[i + 1] = second;
	}
	return block;
}

// The blocks are made when the program is built, so drawing fills none, a
// small picture reads a few bytes of each, and a picture of any size needs
// no memory of its own.
constexpr std::array<char, BLOCK_SIZE> HYPHENS = block_of('-', '-');
constexpr std::array<char, BLOCK_SIZE> UNDERSCORES = block_of('_', '_');
constexpr std::array<char, BLOCK_SIZE> SPACES = block_of(' ', ' ');
constexpr std::array<char, BLOCK_SIZE> SMALL_WHEELS = block_of('_', 'O');

// A run's length as a count of bytes.  Run lengths are long long, since
// 2 * wheels - 7 overflows an int near INT_MAX; one of zero or less draws
// nothing.
unsigned long long
bytes_of(long long length)
{
	return length > 0 ? static_cast<unsigned long long>(length) : 0;
}

// A piece goes out whole, in one call whose length is known where the
// piece is written, as fputs would have to count it.  The error flag is
// looked at too: on a line-buffered stream, glibc's fwrite reports a piece
// taken whole even when the flush at its line feed failed.
bool
put(std::string_view piece, std::FILE *out)
{
	return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size() && std::ferror(out) == 0;
}

// A run never ends a line, so a failed flush within it shows in fwrite's
// count.
bool
put_run(const std::array<char, BLOCK_SIZE> &block, unsigned long long length, std::FILE *out)
{
	while (length > 0) {
		const std::size_t piece = length < BLOCK_SIZE ? length : BLOCK_SIZE;

		if (std::fwrite(block.data(), 1, piece, out) != piece)
			return false;
		length -= piece;
	}
	return true;
}

// One line of the picture a line of code.  It stops at the first piece or
// run that the stream could not take: the picture is lost then, and going
// on would only fail more writes, each of which may bury the errno of the
// first under its own.
bool
draw(unsigned long long body, unsigned long long wheel_bytes, std::FILE *out)
{
	return put("         r", out) && put_run(HYPHENS, body, out) && put("\n", out) &&
	    put("        _|" "\n", out) &&
	    put("       / |", out) && put_run(UNDERSCORES, body, out) && put("\\_    \\\\" "\n", out) &&
	    put("      |   ", out) && put_run(SPACES, body, out) && put("|o|----\\\\" "\n", out) &&
	    put("      |___", out) && put_run(UNDERSCORES, body, out) && put("___\\_--_\\\\" "\n", out) &&
	    put("     (O)_O", out) && put_run(SMALL_WHEELS, wheel_bytes, out) && put("_(O)    \\\\" "\n", out);
}

}

void
print_tractor(int wheels, std::FILE *out)
{
	// The body grows two columns per wheel, one less than the small wheels
	// underneath it take, so that the right-hand edge slopes.
	const unsigned long long body = bytes_of(2LL * wheels - 7);
	const unsigned long long wheel_bytes = 2 * bytes_of(wheels - 3LL);

	draw(body, wheel_bytes, out);
}
