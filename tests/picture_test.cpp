// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "expected.h"
#include "scratch.h"
#include "table.h"
#include "tractor.h"

namespace {

// Far more than any picture drawn in this process, 100000 wheels at most.
// A run length gone wrong can make a picture endless, and drawn here into
// a file it would fill the disk; under this limit the kernel ends the test
// by SIGXFSZ instead, a moment after the file passes it.
constexpr rlim_t RENDER_FILE_SIZE = 64 << 20;

// Draws into f with this process's own standard output and error pointed
// at stray, so that a renderer that writes there whatever stream it is
// given leaves a short failure instead of megabytes in the test's log.
bool
draw_aside(int wheels, std::FILE *f, std::FILE *stray)
{
	std::fflush(stdout);
	std::fflush(stderr);
	const int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
	bool aside = out >= 0 && err >= 0 && dup2(fileno(stray), STDOUT_FILENO) >= 0 &&
	    dup2(fileno(stray), STDERR_FILENO) >= 0;
	if (aside)
		print_tractor(wheels, f);
	std::fflush(stdout);
	std::fflush(stderr);
	if (out >= 0)
		aside = dup2(out, STDOUT_FILENO) >= 0 && aside;
	if (err >= 0)
		aside = dup2(err, STDERR_FILENO) >= 0 && aside;
	close(out);
	close(err);
	return aside;
}

// Everything print_tractor writes for the given count, drawn in this
// process: the renderer's own test, apart from the program's.
std::string
render(int wheels)
{
	static const bool capped = lower_limit(RLIMIT_FSIZE, RENDER_FILE_SIZE, RENDER_FILE_SIZE);
	if (!capped) {
		ADD_FAILURE() << "cannot limit the size of the files this test writes: " << std::strerror(errno);
		return {};
	}
	std::FILE *const f = scratch_file(), *const stray = scratch_file();
	std::string s;
	if (f == nullptr || stray == nullptr)
		ADD_FAILURE() << "cannot make a scratch file in " << scratch_dir() << ": " << std::strerror(errno);
	else if (!draw_aside(wheels, f, stray))
		ADD_FAILURE() << "cannot point standard output and error aside: " << std::strerror(errno);
	else
		s = read_all(f);
	if (stray != nullptr) {
		EXPECT_TRUE(same_text(read_all(stray), "")) << "what the renderer wrote to the test's own standard output or error";
		std::fclose(stray);
	}
	if (f != nullptr)
		std::fclose(f);
	return s;
}

const char SEVEN_WHEELS[] = R"(         r-------
        _|
       / |_______\_    \\
      |          |o|----\\
      |_____________\_--_\\
     (O)_O_O_O_O_O_(O)    \\
)";

const char FIVE_WHEELS[] = R"(         r---
        _|
       / |___\_    \\
      |      |o|----\\
      |_________\_--_\\
     (O)_O_O_O_(O)    \\
)";

const char FOUR_WHEELS[] = R"(         r-
        _|
       / |_\_    \\
      |    |o|----\\
      |_______\_--_\\
     (O)_O_O_(O)    \\
)";

// What every count of three or less comes out as: all runs empty.
const char BARE_FRAME[] = R"(         r
        _|
       / |\_    \\
      |   |o|----\\
      |______\_--_\\
     (O)_O_(O)    \\
)";

struct Picture {
	const char *name;
	int wheels;
	const char *expected;
	std::size_t bytes;
};

void
PrintTo(const Picture &p, std::ostream *os)
{
	*os << p.name;
}

class ExactPicture : public testing::TestWithParam<Picture> {};

TEST_P(ExactPicture, MatchesByteForByte)
{
	const Picture &p = GetParam();
	const std::string got = render(p.wheels);

	EXPECT_EQ(got, p.expected);
	EXPECT_EQ(got.size(), p.bytes);
	// The suite's own layout, which the tests of the program compare
	// with, must make the same pictures.
	EXPECT_TRUE(same_text(picture(p.wheels), p.expected));
}

INSTANTIATE_TEST_SUITE_P(Counts, ExactPicture, testing::Values(
    Picture{"7", 7, SEVEN_WHEELS, 139},
    Picture{"5", 5, FIVE_WHEELS, 119},
    Picture{"4", 4, FOUR_WHEELS, 109},
    Picture{"3", 3, BARE_FRAME, 103},
    Picture{"0", 0, BARE_FRAME, 103},
    Picture{"minus_5", -5, BARE_FRAME, 103},
    Picture{"minus_2147483648", INT_MIN, BARE_FRAME, 103}),
    row_name<Picture>);

std::vector<std::string>
lines_of(const std::string &s)
{
	std::vector<std::string> lines;
	std::size_t start = 0;
	for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos;
	    start = nl + 1)
		lines.push_back(s.substr(start, nl - start));
	EXPECT_EQ(start, s.size()) << "text after the last line feed";
	return lines;
}

// The laws the layout implies, checked on every count from 4 to 300 and on
// large ones past 2^12 and 2^16, so that a run length or a piece that goes
// wrong only for some counts shows up too; and every byte the same as the
// suite's own layout makes.
TEST(Layout, HoldsForEveryCount)
{
	std::vector<int> counts;
	for (int w = 4; w <= 300; w++)
		counts.push_back(w);
	counts.insert(counts.end(), {1000, 4097, 4321, 65539, 100000});

	for (const int w : counts) {
		SCOPED_TRACE("wheels = " + std::to_string(w));
		const std::string drawn = render(w);
		const std::vector<std::string> lines = lines_of(drawn);

		ASSERT_TRUE(same_text(drawn, picture(w)));
		ASSERT_EQ(drawn.size(), picture_bytes(w));
		ASSERT_EQ(lines.size(), 6u);
		const std::vector<std::uint64_t> lengths = line_lengths(w);
		for (std::size_t i = 0; i < 6; i++) {
			EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
			EXPECT_NE(lines[i].back(), ' ') << "line " << i + 1;
		}
		EXPECT_EQ(std::count(lines[5].begin(), lines[5].end(), 'O'), w);
		EXPECT_EQ(lines[5].rfind("     (O)_O", 0), 0u);
		EXPECT_EQ(lines[5].substr(lines[5].size() - 10), "_(O)    \\\\");
		EXPECT_EQ(lines[0].find_first_not_of('-', 10), std::string::npos);
		EXPECT_EQ(drawn.find('\r'), std::string::npos);
		if (HasFailure())
			return;
	}
}

}
