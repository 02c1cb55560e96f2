// SPDX-License-Identifier: BSD-2-Clause

#include <climits>
#include <cstdlib>

#include "wheels.h"

// strtol takes the same white space, sign and digits as atoi, but unlike
// atoi it defines the result on overflow, so values past the int range
// saturate instead of wrapping into a different count.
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
