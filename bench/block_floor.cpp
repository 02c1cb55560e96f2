// SPDX-License-Identifier: BSD-2-Clause

// The floor under the cost of a large picture: as many bytes, handed to the
// stream in pieces of 64 KiB from a block of one character filled once,
// which is the least any program can do to write them through libc.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char block[64 * 1024];

}

int
main(int argc, char *argv[])
{
	if (argc != 2) {
		std::fputs("usage: block_floor bytes\n", stderr);
		return 2;
	}
	unsigned long long left = std::strtoull(argv[1], nullptr, 10);

	std::memset(block, '-', sizeof block);
	for (std::size_t piece; left > 0; left -= piece) {
		piece = left < sizeof block ? left : sizeof block;
		if (std::fwrite(block, 1, piece, stdout) != piece)
			return 1;
	}
	return std::fclose(stdout) == 0 ? 0 : 1;
}
