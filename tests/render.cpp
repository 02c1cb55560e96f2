// SPDX-License-Identifier: BSD-2-Clause

#include <cstddef>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "render.h"
#include "tractor.h"

std::string
read_all(std::FILE *f)
{
	std::string s;
	char buf[8192];

	std::rewind(f);
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
		s.append(buf, n);
	EXPECT_FALSE(std::ferror(f));
	return s;
}

std::string
render(int wheels)
{
	std::FILE *f = std::tmpfile();
	if (f == nullptr) {
		ADD_FAILURE() << "tmpfile failed";
		return {};
	}
	print_tractor(wheels, f);
	const std::string s = read_all(f);
	std::fclose(f);
	return s;
}
