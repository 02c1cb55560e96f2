// SPDX-License-Identifier: BSD-2-Clause

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "expected.h"
#include "table.h"

namespace {

constexpr int REFUSED = -1;

struct Case {
	const char *name;
	std::vector<std::string> args;
	int wheels;	// the count drawn, or REFUSED
	Input in = Input::DevNull;
};

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class Arguments : public testing::TestWithParam<Case> {};

TEST_P(Arguments, DrawOrRefuse)
{
	const Case &c = GetParam();
	Command command = ploughdraw(c.args);
	command.in = c.in;
	const bool refused = c.wheels == REFUSED;
	// One set of checks for both kinds of row, so that neither can be
	// left checking nothing while the other still checks.
	const Outcome res = run(command, {refused ? REFUSAL : "", exits(refused ? EXIT_FAILURE : EXIT_SUCCESS)});

	EXPECT_TRUE(same_text(res.out.text, refused ? "" : picture(c.wheels)));
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::Values(
    Case{"none", {}, 7},
    // The program reads no input, so none that is odd or missing matters.
    Case{"none_stdin_closed", {}, 7, Input::Closed},
    Case{"none_stdin_directory", {}, 7, Input::Directory},
    Case{"none_stdin_write_only", {}, 7, Input::WriteOnly},
    Case{"none_count_on_stdin", {}, 7, Input::Number},
    Case{"seven", {"7"}, 7},
    Case{"four", {"4"}, 4},
    Case{"thirty", {"30"}, 30},
    Case{"leading_zeros", {"0010"}, 10},
    Case{"very_many_leading_zeros", {std::string(99999, '0') + "7"}, 7},
    Case{"trailing_letters", {"12abc"}, 12},
    Case{"leading_space", {" 6"}, 6},
    Case{"every_c_space", {"\t\n\v\f\r 8"}, 8},
    Case{"plus_sign", {"+6"}, 6},
    Case{"fraction", {"4.9"}, 4},
    Case{"non_ascii_after", {"7\xff\xfe"}, 7},
    Case{"long_white_space", {std::string(99999, ' ') + "5"}, 5},
    Case{"second_ignored", {"5", "9"}, 5},
    Case{"second_not_a_number", {"5", "abc"}, 5},
    Case{"option_after_count", {"6", "-h"}, 6},
    Case{"three", {"3"}, REFUSED},
    Case{"zero", {"0"}, REFUSED},
    Case{"negative", {"-5"}, REFUSED},
    Case{"letters", {"abc"}, REFUSED},
    Case{"empty", {""}, REFUSED},
    Case{"spaces_only", {"  \t"}, REFUSED},
    Case{"plus_only", {"+"}, REFUSED},
    Case{"minus_only", {"-"}, REFUSED},
    // "-" is not standard input here, but a sign without digits.
    Case{"minus_count_on_stdin", {"-"}, REFUSED, Input::Number},
    Case{"two_signs", {"+-5"}, REFUSED},
    Case{"two_plus_signs", {"++5"}, REFUSED},
    Case{"space_after_sign", {"- 5"}, REFUSED},
    Case{"option", {"-h"}, REFUSED},
    // There are no options, so nothing ends them either: "--" reads as 0,
    // and the count after it is never looked at.
    Case{"end_of_options", {"--", "5"}, REFUSED},
    Case{"help", {"--help"}, REFUSED},
    Case{"version", {"--version"}, REFUSED},
    Case{"hex", {"0x10"}, REFUSED},
    // The digits stop at the first character that is not one, whatever a
    // locale would group thousands with.
    Case{"thousands_space", {"1 000"}, REFUSED},
    Case{"thousands_comma", {"1,000"}, REFUSED},
    Case{"thousands_underscore", {"1_000"}, REFUSED},
    Case{"thousands_point", {"1.000"}, REFUSED},
    Case{"non_ascii_first", {"\xc3\xa9" "9"}, REFUSED},
    Case{"byte_order_mark", {"\xef\xbb\xbf" "9"}, REFUSED},
    Case{"no_break_space", {"\xc2\xa0" "9"}, REFUSED},
    Case{"latin1_no_break_space", {"\xa0" "9"}, REFUSED},
    Case{"second_cannot_rescue", {"3", "9"}, REFUSED},
    Case{"below_int_range", {"-2147483649"}, REFUSED},
    Case{"wraps_to_four_in_atoi", {"-4294967292"}, REFUSED},
    Case{"below_long_range", {"-99999999999999999999999"}, REFUSED},
    Case{"wraps_to_five_in_64_bits", {"-18446744073709551611"}, REFUSED},
    Case{"huge_negative", {"-" + std::string(100000, '9')}, REFUSED}),
    row_name<Case>);

// Counts at and past the top of the int range draw 2147483647 wheels, a
// picture of about 21 GB: read the start of it and close the pipe, which
// must end the program by SIGPIPE at once.  A conversion that wraps draws
// some other count, whose picture ends early or has a different first line,
// and an int overflow in the run length leaves the runs empty.  A program
// that holds its output back is silent, and fails then.
TEST(LargeCounts, SaturateAndStopWhenTheReaderLeaves)
{
	const std::size_t prefix = 1 << 16;
	const std::string expected = "         r" + std::string(prefix - 10, '-');

	const std::vector<std::string> args = {"2147483647", "4294967300",
	    "99999999999", "9223372036854775808", "18446744073709551621",
	    std::string(100000, '9')};

	for (const std::string &arg : args) {
		SCOPED_TRACE(arg.substr(0, 30));
		Command c = ploughdraw({arg});
		c.out = {Sink::Pipe, Reading::Keep, prefix};
		const Outcome res = run(c, {"", dies_of(SIGPIPE)});

		EXPECT_TRUE(same_text(res.out.text, expected));
		if (HasFailure())
			return;
	}
}

// A prefix cannot tell 2147483647 wheels from a few less, or from any
// count that fills it: only the whole first line can, 4 GiB of it, which is
// compared with the layout's on its way through and not kept.  A program
// that is not sound fails as soon as it shows it: a short write, a byte
// out of place, a line too long, silence.
// How fast a sound one draws is the machine's business, so one still
// drawing whole blocks when the safety net comes down is not failed for
// its speed: the test says how far it got, and is skipped.
TEST(LargeCounts, SaturateAtTheTopExactly)
{
	const std::uint64_t line = 2ULL * INT_MAX + 3;
	Command c = ploughdraw({"2147483648"});
	c.out = {Sink::Socket, Reading::Count};
	c.out.lines = 1;
	c.out.picture_of = INT_MAX;
	c.deadline_seconds = PLOUGHDRAW_TOP_SECONDS;
	Running child;
	start(c, &child);
	const Outcome res = collect(&child);

	ASSERT_TRUE(nets_held(c, res, Stop::Deadline));
	EXPECT_TRUE(res.out.picture->prefix());
	EXPECT_FALSE(res.out.short_write) << "the first line came in a write of " << res.out.short_write.value_or(0) <<
	    " bytes, and more after it, " << res.out.short_write_at << " bytes into it";
	if (res.stop == Stop::Deadline && !HasFailure()) {
		const std::string why = "this machine is too slow to follow the line to its end: " +
		    std::to_string(res.out.bytes) + " of its " + std::to_string(line) + " bytes came in " +
		    std::to_string(PLOUGHDRAW_TOP_SECONDS) + " seconds, in whole blocks and with no silence";
		lacking(Capability::Throughput, why);
		GTEST_SKIP() << why;
	}
	ASSERT_FALSE(res.out.lines.empty()) << "the first line did not end, " << res.out.bytes << " bytes into it";
	EXPECT_EQ(res.out.lines[0], line);
	EXPECT_TRUE(same_text(res.err.text, ""));
}

// Long runs are where a program may take shortcuts: blocks of filler made
// once, small wheels written several at a time.  Past 2^12 and 2^16 such a
// block can come out of phase or of the wrong character, and past 2^24
// wheels a float can no longer count them one by one; no picture a test
// keeps is that large.  Each is read as it streams, write by write, and
// every byte compared with the layout's.  A program that writes less than
// a block at a time is stopped at its second write.
TEST(LargeCounts, LayoutHoldsPastWhatAFloatCounts)
{
	for (const int wheels : {4097, 65539, (1 << 24) + 1}) {
		SCOPED_TRACE(std::to_string(wheels) + " wheels");
		Command c = ploughdraw({std::to_string(wheels)});
		c.out = {Sink::Socket, Reading::Count};
		c.out.picture_of = wheels;
		c.deadline_seconds = 240;
		const Outcome res = run(c);

		ASSERT_FALSE(res.out.short_write) << "a write of " << res.out.short_write.value_or(0) <<
		    " bytes, and more after it, " << res.out.short_write_at << " bytes into the picture";
		// Where the bytes left the picture the harness stopped, and the
		// lines after that place were never counted.
		ASSERT_TRUE(res.out.picture->whole());
		EXPECT_EQ(res.out.lines, line_lengths(wheels));
		if (HasFailure())
			return;
	}
}

TEST(ProgramName, NeverChangesTheMessages)
{
	// The last is where a packager's build tree puts it, digits and all.
	for (const char *argv0 : {"tractor", "/usr/local/games/farm", "", "ploughdraw-1.0.3/build/ploughdraw"}) {
		SCOPED_TRACE(argv0);
		Command c;
		c.argv = {argv0, "2"};
		EXPECT_TRUE(same_text(run(c, {REFUSAL, exits(EXIT_FAILURE)}).out.text, ""));

		c.argv = {argv0};
		c.out.sink = Sink::ReadOnly;
		run(c, {write_error(EBADF), exits(EXIT_FAILURE)});

		c.argv = {argv0, "9"};
		c.out.sink = Sink::File;
		EXPECT_TRUE(same_text(run(c).out.text, picture(9)));

		c.argv = {argv0};
		EXPECT_TRUE(same_text(run(c).out.text, picture(7)));
		if (HasFailure())
			return;
	}
}

}
