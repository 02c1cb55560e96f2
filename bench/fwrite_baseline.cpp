// SPDX-License-Identifier: BSD-2-Clause

// The yardstick for the cost of a default run: the least a program can do to
// print the same 139 bytes through libc.

#include <cstdio>

int
main()
{
	static const char picture[] =
	    "         r-------\n"
	    "        _|\n"
	    "       / |_______\\_    \\\\\n"
	    "      |          |o|----\\\\\n"
	    "      |_____________\\_--_\\\\\n"
	    "     (O)_O_O_O_O_O_(O)    \\\\\n";

	return std::fwrite(picture, 1, sizeof picture - 1, stdout) == sizeof picture - 1 ? 0 : 1;
}
