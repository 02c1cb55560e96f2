// SPDX-License-Identifier: BSD-2-Clause

// Takes the input as the program's argument and follows the program's path:
// the conversion, the refusal and, for a count that is drawn, the picture.
// Each step is checked against what must hold for every argument.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tractor.h"
#include "wheels.h"

namespace {

// A picture takes ten bytes a wheel, so a larger count is drawn at this size
// to keep one input cheap; the conversion still reads the whole input.
constexpr int MAX_DRAWN = 4096;

[[noreturn]] void
fail(const char *what, const char *arg, long long value)
{
	std::fprintf(stderr, "fuzz_argument: %s (%lld) for argument \"%.80s\"\n", what, value, arg);
	std::abort();
}

// The number atoi reads, worked out here digit by digit without the C
// library, with a value past the int range taken as its nearest end.
int
expected_wheels(const char *s)
{
	while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
		s++;
	const bool negative = *s == '-';
	if (*s == '+' || *s == '-')
		s++;

	// The magnitude stops growing once it is past either end of the range,
	// so it cannot overflow however many digits follow.
	long long magnitude = 0;
	for (; *s >= '0' && *s <= '9'; s++) {
		magnitude = magnitude * 10 + (*s - '0');
		if (magnitude > 1LL + INT_MAX)
			magnitude = 1LL + INT_MAX;
	}
	if (negative)
		return static_cast<int>(-magnitude);
	return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

// The layout every drawn picture has: six lines of the given lengths, each
// ending in a bare line feed with no space before it, and one capital O on
// the last line for every wheel.
void
check_layout(const char *picture, long size, int wheels, const char *arg)
{
	if (size != 10L * wheels + 69)
		fail("picture of the wrong size", arg, size);

	const long lengths[6] = {
		2L * wheels + 3, 10, 2L * wheels + 11,
		2L * wheels + 12, 2L * wheels + 13, 2L * wheels + 14,
	};
	const char *line = picture;
	for (int i = 0; i < 6; i++) {
		const char *end = static_cast<const char *>(std::memchr(line, '\n', picture + size - line));
		if (end == nullptr || end - line != lengths[i])
			fail("line of the wrong length", arg, i + 1);
		if (end[-1] == ' ' || std::memchr(line, '\r', end - line) != nullptr)
			fail("line ending in a space or holding a CR", arg, i + 1);
		if (i == 5) {
			long wheels_seen = 0;
			for (const char *c = line; c < end; c++)
				wheels_seen += *c == 'O';
			if (wheels_seen != wheels)
				fail("wrong number of wheels", arg, wheels_seen);
		}
		line = end + 1;
	}
}

void
check_drawing(int wheels, const char *arg)
{
	// One byte more than the largest picture, because glibc's fmemopen
	// puts a NUL over the last byte of a buffer that is filled.
	static char picture[10 * MAX_DRAWN + 69 + 1];
	std::FILE *out = fmemopen(picture, sizeof picture, "w");
	if (out == nullptr)
		fail("fmemopen failed", arg, errno);

	print_tractor(wheels, out);
	const bool written = std::fflush(out) == 0 && !std::ferror(out);
	const long size = std::ftell(out);
	std::fclose(out);
	if (!written)
		fail("picture not written", arg, size);
	check_layout(picture, size, wheels, arg);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	// An argument is a C string: it ends at the first NUL byte.
	const std::string arg(reinterpret_cast<const char *>(data), size);
	const char *argv1 = arg.c_str();

	const int wheels = wheels_from(argv1);
	const int expected = expected_wheels(argv1);
	if (wheels != expected)
		fail("wrong count", argv1, wheels);

	const bool drawn = drawable(wheels);
	if (drawn != (expected >= 4))
		fail("wrong refusal decision", argv1, wheels);
	if (drawn)
		check_drawing(wheels < MAX_DRAWN ? wheels : MAX_DRAWN, argv1);
	return 0;
}
