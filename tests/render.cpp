// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>

#include <algorithm>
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

namespace {

// Far more than any picture drawn in this process, 100000 wheels at most.
constexpr rlim_t RENDER_SIZE_CAP = 64 << 20;

// A run length gone wrong can make a picture endless, and drawn here into
// a file it would fill the disk.  Under this limit the kernel ends the test
// by SIGXFSZ instead, a moment after the file passes the cap.  Children
// set limits of their own, all lower.
bool
cap_file_size()
{
	struct rlimit size;
	if (getrlimit(RLIMIT_FSIZE, &size) != 0)
		return false;
	size.rlim_cur = std::min(size.rlim_cur, RENDER_SIZE_CAP);
	return setrlimit(RLIMIT_FSIZE, &size) == 0;
}

}

std::string
render(int wheels)
{
	static const bool capped = cap_file_size();
	if (!capped) {
		ADD_FAILURE() << "cannot limit the size of the files this test writes";
		return {};
	}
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

namespace {

// The 16 bytes before at and the 16 from it, or as many as there are, in C
// escapes.
std::string
excerpt(const std::string &s, std::size_t at)
{
	const char digits[] = "0123456789abcdef";
	const std::size_t from = at < 16 ? 0 : at - 16;
	std::string e;

	for (const char c : s.substr(from, 32)) {
		const unsigned char u = static_cast<unsigned char>(c);
		if (c == '\n')
			e += "\\n";
		else if (c == '\\' || c == '"')
			e += std::string("\\") + c;
		else if (u >= ' ' && u <= '~')
			e += c;
		else
			e += std::string("\\x") + digits[u >> 4] + digits[u & 15];
	}
	return "\"" + e + "\"";
}

}

testing::AssertionResult
same_text(const std::string &got, const std::string &expected)
{
	std::size_t at = 0;
	while (at < got.size() && at < expected.size() && got[at] == expected[at])
		at++;
	if (at == got.size() && at == expected.size())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << got.size() << " bytes where " <<
	    expected.size() << " were expected, first differing at byte " << at <<
	    ":\n  got      " << excerpt(got, at) << "\n  expected " << excerpt(expected, at);
}
