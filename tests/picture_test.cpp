// SPDX-License-Identifier: BSD-2-Clause

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout.h"
#include "render.h"

namespace {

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
	int wheels;
	const char *expected;
	std::size_t bytes;
};

void
PrintTo(const Picture &p, std::ostream *os)
{
	*os << p.wheels << " wheels";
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
    Picture{7, SEVEN_WHEELS, 139},
    Picture{5, FIVE_WHEELS, 119},
    Picture{4, FOUR_WHEELS, 109},
    Picture{3, BARE_FRAME, 103},
    Picture{0, BARE_FRAME, 103},
    Picture{-5, BARE_FRAME, 103},
    Picture{INT_MIN, BARE_FRAME, 103}),
    [](const testing::TestParamInfo<Picture> &info) {
	    const long long wheels = info.param.wheels;
	    return wheels < 0 ? "minus_" + std::to_string(-wheels) : std::to_string(wheels);
    });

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
