// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_WHEELS_H
#define PLOUGHDRAW_WHEELS_H

// The count drawn when there is no argument, and the smallest count an
// argument may ask for.
constexpr int DEFAULT_WHEELS = 7;
constexpr int MIN_WHEELS = 4;

// Whether a count is drawn rather than refused.
constexpr bool
drawable(int wheels)
{
	return wheels >= MIN_WHEELS;
}

// Reads a wheel count from a command-line argument the way atoi does, except
// that a number past either end of the int range gives that end.
int wheels_from(const char *arg);

#endif
