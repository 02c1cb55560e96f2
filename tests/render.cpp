// SPDX-License-Identifier: BSD-2-Clause

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "render.h"
#include "tractor.h"

std::string
render(int wheels)
{
	std::FILE *f = std::tmpfile();
	if (f == nullptr) {
		ADD_FAILURE() << "tmpfile failed";
		return {};
	}
	print_tractor(wheels, f);
	std::rewind(f);

	std::string s;
	char buf[8192];
	for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
		s.append(buf, n);
	EXPECT_FALSE(std::ferror(f));
	std::fclose(f);
	return s;
}
