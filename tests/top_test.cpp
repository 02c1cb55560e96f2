// SPDX-License-Identifier: BSD-2-Clause

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "expected.h"

// The largest pictures, read whole: tens of gigabytes each, the suite's
// costliest tests by far.  This file comes last in the test binary, so
// that a serial run reports every other test before it starts these, and
// the counts next to the top come first in it, since a program that takes
// one of them for another fails there, before the two whole pictures.

namespace {

// How many bytes a second this machine draws and the harness follows, from
// the first 64 MiB of the top count's picture, measured once.
double
drawing_rate()
{
	static const double rate = [] {
		Command c = ploughdraw({"2147483647"});
		c.out = {Sink::Pipe, Reading::Keep, 64 << 20};
		timespec from, to;
		clock_gettime(CLOCK_MONOTONIC, &from);
		const Outcome res = run(c, {std::string(), BY_THE_TEST});
		clock_gettime(CLOCK_MONOTONIC, &to);
		const double seconds = static_cast<double>(to.tv_sec - from.tv_sec) + (to.tv_nsec - from.tv_nsec) / 1e9;
		return static_cast<double>(res.out.bytes) / std::max(seconds, 1e-3);
	}();
	return rate;
}

// Whether this machine would take more than a quarter of the net to draw
// these bytes, or was stopped by the net while still drawing them as it
// should; it then lacks throughput, and the test says how far it got.
// The rate decides only whether the test runs; its verdict, where it
// does, rests on the bytes alone.
bool
too_slow(const Outcome *res, std::uint64_t expected, const testing::Test *test)
{
	std::string why;
	if (res == nullptr && static_cast<double>(expected) / drawing_rate() > PLOUGHDRAW_TOP_SECONDS / 4)
		why = "this machine draws " + std::to_string(static_cast<long long>(drawing_rate())) + " bytes a second, " +
		    "too few to follow " + std::to_string(expected) + " bytes within a quarter of " +
		    std::to_string(PLOUGHDRAW_TOP_SECONDS) + " seconds";
	else if (res != nullptr && res->stop == Stop::Deadline && !test->HasFailure())
		why = "this machine is too slow to follow " + std::to_string(expected) + " bytes to their end: " +
		    std::to_string(res->out.bytes) + " came in " + std::to_string(PLOUGHDRAW_TOP_SECONDS) +
		    " seconds, with no silence";
	if (why.empty())
		return false;
	lacking(Capability::Throughput, why);
	return true;
}

// The picture of so many wheels, followed through a pipe as it comes for its
// first lines lines, or all of them for 0, each byte compared with the
// layout's, under the net of the largest pictures.
Command
through_a_pipe(long long wheels, std::uint64_t lines)
{
	Command c = ploughdraw({std::to_string(wheels)});
	c.out = {Sink::Pipe, Reading::Count};
	c.out.lines = lines;
	c.out.picture_of = wheels;
	c.deadline_seconds = PLOUGHDRAW_TOP_SECONDS;
	return c;
}

class NextToTheTop : public testing::TestWithParam<long long> {};

// Each count next to the top draws itself, not the top nor a neighbour:
// only its first line, 4 GiB, tells it from the next, so that line is read
// whole, and the line after it begun.
TEST_P(NextToTheTop, DrawsItsOwnFirstLine)
{
	const long long wheels = GetParam();
	if (too_slow(nullptr, line_lengths(wheels)[0], this))
		GTEST_SKIP() << "too slow to draw the first line";
	const Command c = through_a_pipe(wheels, 2);
	Running child;
	start(c, &child);
	const Outcome res = collect(&child);

	ASSERT_TRUE(nets_held(c, res, Stop::Deadline));
	EXPECT_TRUE(res.out.picture->prefix());
	if (too_slow(&res, line_lengths(wheels)[0], this))
		GTEST_SKIP() << "too slow to draw the first line";
	const std::vector<std::uint64_t> lines = line_lengths(wheels);
	EXPECT_EQ(res.out.lines, std::vector<std::uint64_t>(lines.begin(), lines.begin() + 2));
	EXPECT_TRUE(same_text(res.err.text, ""));
}

INSTANTIATE_TEST_SUITE_P(Counts, NextToTheTop, testing::Range(static_cast<long long>(INT_MAX) - 7,
    static_cast<long long>(INT_MAX)),
    [](const testing::TestParamInfo<long long> &info) { return std::to_string(info.param); });

class TopCounts : public testing::TestWithParam<long long> {};

// The whole picture holds the layout, every line of it, past 2^30 wheels,
// where twice the count of small wheels no longer fits an int, and at the
// top: each byte is compared with the layout's as it streams, and each
// line's length counted.
TEST_P(TopCounts, DrawWhole)
{
	const long long wheels = GetParam();
	if (too_slow(nullptr, picture_bytes(wheels), this))
		GTEST_SKIP() << "too slow to draw " << picture_bytes(wheels) << " bytes";
	const Command c = through_a_pipe(wheels, 0);
	Running child;
	start(c, &child);
	const Outcome res = collect(&child);

	ASSERT_TRUE(nets_held(c, res, Stop::Deadline));
	EXPECT_TRUE(res.out.picture->prefix());
	if (too_slow(&res, picture_bytes(wheels), this))
		GTEST_SKIP() << "too slow to draw " << picture_bytes(wheels) << " bytes";
	EXPECT_TRUE(res.out.picture->whole());
	EXPECT_EQ(res.out.lines, line_lengths(wheels));
	EXPECT_TRUE(same_text(res.err.text, ""));
	EXPECT_TRUE(ended_as(res, exits(EXIT_SUCCESS)));
}

INSTANTIATE_TEST_SUITE_P(Counts, TopCounts, testing::Values((1LL << 30) + 5, INT_MAX),
    [](const testing::TestParamInfo<long long> &info) { return std::to_string(info.param); });

}
