// SPDX-License-Identifier: BSD-2-Clause

#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "render.h"

namespace {

constexpr int REFUSED = -1;

struct Case {
	const char *name;
	std::vector<std::string> args;
	int wheels;	// the count drawn, or REFUSED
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
	const Result res = run(c.args);

	if (c.wheels == REFUSED) {
		EXPECT_TRUE(same_text(res.out, ""));
		EXPECT_TRUE(same_text(res.err, REFUSAL));
		EXPECT_TRUE(exited_with(res.status, EXIT_FAILURE)) << ended(res.status);
	} else {
		EXPECT_TRUE(same_text(res.out, render(c.wheels)));
		EXPECT_TRUE(same_text(res.err, ""));
		EXPECT_TRUE(exited_with(res.status, EXIT_SUCCESS)) << ended(res.status);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::Values(
    Case{"none", {}, 7},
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
    Case{"two_signs", {"+-5"}, REFUSED},
    Case{"space_after_sign", {"- 5"}, REFUSED},
    Case{"option", {"-h"}, REFUSED},
    // There are no options, so nothing ends them either: "--" reads as 0,
    // and the count after it is never looked at.
    Case{"end_of_options", {"--", "5"}, REFUSED},
    Case{"help", {"--help"}, REFUSED},
    Case{"version", {"--version"}, REFUSED},
    Case{"hex", {"0x10"}, REFUSED},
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
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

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
		Child c;
		c.argv.push_back(arg);
		c.out = Out::Prefix;
		c.prefix = prefix;
		const Result res = run(c);

		EXPECT_TRUE(same_text(res.out, expected));
		EXPECT_TRUE(same_text(res.err, ""));
		EXPECT_TRUE(killed_by(res.status, SIGPIPE)) << ended(res.status);
		if (HasFailure())
			return;
	}
}

// A prefix cannot tell 2147483647 wheels from a few less, or from any
// count that fills it: only the whole first line can, 4 GiB of it, which is
// counted on its way through and not kept.  A program that is not sound
// fails as soon as it shows it: a short write, a line too long, silence.
// How fast a sound one draws is the machine's business, so one still
// drawing whole blocks when the safety net comes down is not failed for
// its speed: the test says how far it got, and is skipped.
TEST(LargeCounts, SaturateAtTheTopExactly)
{
	const std::uint64_t line = 2ULL * INT_MAX + 3;
	Child c;
	c.argv.push_back("2147483648");
	c.out = Out::FirstLine;
	c.longest_line = line;
	c.seconds = PLOUGHDRAW_TOP_SECONDS;
	c.time_up_fails = false;
	const Result res = run(c);

	if (res.time_up && !HasFailure())
		GTEST_SKIP() << "this machine is too slow to follow the line to its end: " <<
		    res.line_length << " of its " << line << " bytes came in " << PLOUGHDRAW_TOP_SECONDS <<
		    " seconds, in whole blocks and with no silence";
	EXPECT_TRUE(res.line_ended);
	EXPECT_EQ(res.line_length, line);
	EXPECT_TRUE(same_text(res.err, ""));
}

TEST(ProgramName, NeverChangesTheMessages)
{
	for (const char *argv0 : {"tractor", "/usr/local/games/farm", ""}) {
		SCOPED_TRACE(argv0);
		Child c;
		c.argv = {argv0, "2"};
		EXPECT_TRUE(same_text(run(c).err, REFUSAL));

		c.argv = {argv0};
		c.out = Out::ReadOnly;
		EXPECT_TRUE(same_text(run(c).err, write_error(EBADF)));

		c.argv = {argv0, "9"};
		c.out = Out::Captured;
		EXPECT_TRUE(same_text(run(c).out, render(9)));
		if (HasFailure())
			return;
	}
}

struct Failure {
	const char *name;
	std::vector<std::string> args;
	Out out;
	std::string err;
	int code;	// the exit status, when sig is 0
	int sig;	// the signal that must end the program, or 0
	Fails fails = Fails::Nothing;	// a call that is made to fail too
};

void
PrintTo(const Failure &f, std::ostream *os)
{
	*os << f.name;
}

class BrokenOutput : public testing::TestWithParam<Failure> {};

// A picture that does not arrive must never end in success, and the reason
// is said once.  100000 wheels make a picture of about a megabyte, so its
// writes fail while it is still being drawn, not only at the final flush.
TEST_P(BrokenOutput, FailsAndSaysWhy)
{
	const Failure &f = GetParam();
	if (f.out == Out::DevFull && access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full here";
	if (f.fails != Fails::Nothing && !calls_can_fail())
		GTEST_SKIP() << "no way here to make a call fail";
	Child c;
	c.argv.insert(c.argv.end(), f.args.begin(), f.args.end());
	c.out = f.out;
	c.fails = f.fails;
	const Result res = run(c);

	EXPECT_TRUE(same_text(res.err, f.err));
	EXPECT_TRUE(f.sig != 0 ? killed_by(res.status, f.sig) : exited_with(res.status, f.code)) << ended(res.status);
	if ((f.out == Out::FileSizeLimit || f.out == Out::FileSizeLimitSigxfszIgnored) && f.err != REFUSAL) {
		const std::string picture = render(std::stoi(f.args.at(0)));
		EXPECT_TRUE(same_text(res.out, picture.substr(0, FILE_SIZE_LIMIT))) << "the file keeps just what fitted";
	}
}

const std::string MIDWAY = "100000";

// A count whose picture is a page and a quarter.  Through a pipe, stdio
// writes in blocks of a page, and Out::FullNonBlockingPipe has room for
// half a page: the first block is lost, and the last, short flush fits.
std::string
page_and_a_quarter()
{
	const long page = sysconf(_SC_PAGESIZE);
	return std::to_string((page + page / 4 - 69) / 10);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenOutput, testing::Values(
    Failure{"full_device", {}, Out::DevFull, write_error(ENOSPC), EXIT_FAILURE, 0},
    Failure{"full_device_midway", {MIDWAY}, Out::DevFull, write_error(ENOSPC), EXIT_FAILURE, 0},
    Failure{"closed", {}, Out::Closed, write_error(EBADF), EXIT_FAILURE, 0},
    Failure{"closed_midway", {MIDWAY}, Out::Closed, write_error(EBADF), EXIT_FAILURE, 0},
    Failure{"read_only", {}, Out::ReadOnly, write_error(EBADF), EXIT_FAILURE, 0},
    // Like any filter, it dies at its first write once the reader is gone,
    // even with about 21 GB still to draw.
    Failure{"no_reader", {}, Out::NoReader, "", 0, SIGPIPE},
    Failure{"no_reader_huge", {"2147483647"}, Out::NoReader, "", 0, SIGPIPE},
    Failure{"no_reader_sigpipe_ignored", {}, Out::NoReaderSigpipeIgnored, write_error(EPIPE), EXIT_FAILURE, 0},
    // Blocks are lost midway, but the last, short flush fits: only the
    // stream's error flag knows.
    Failure{"full_pipe_midway", {page_and_a_quarter()}, Out::FullNonBlockingPipe, write_error(EAGAIN), EXIT_FAILURE, 0},
    // A full disk that every platform can make: like any other program,
    // it ends by SIGXFSZ, or reports the failed write where that signal is
    // ignored.  Either way the file keeps all that came before the limit.
    Failure{"file_size_limit_midway", {MIDWAY}, Out::FileSizeLimit, "", 0, SIGXFSZ},
    Failure{"file_size_limit_midway_sigxfsz_ignored", {MIDWAY}, Out::FileSizeLimitSigxfszIgnored, write_error(EFBIG), EXIT_FAILURE, 0},
    // Some file systems (NFS, FUSE) report a lost write only when the file
    // is closed.  Where a write has already failed, that error is the
    // reason given, not the close's, whether it was midway or at the end.
    Failure{"close_fails", {}, Out::DevNull, write_error(EIO), EXIT_FAILURE, 0, Fails::Close},
    Failure{"close_fails_after_lost_blocks", {page_and_a_quarter()}, Out::FullNonBlockingPipe, write_error(EAGAIN), EXIT_FAILURE, 0, Fails::Close},
    Failure{"close_fails_after_last_flush", {}, Out::DevFull, write_error(ENOSPC), EXIT_FAILURE, 0, Fails::Close},
    // The last, short flush can fail in a way of its own too, and after
    // blocks were lost, theirs is still the error given.
    Failure{"last_flush_fails", {}, Out::DevNull, write_error(EIO), EXIT_FAILURE, 0, Fails::ShortWrites},
    Failure{"last_flush_fails_after_lost_blocks", {page_and_a_quarter()}, Out::FullNonBlockingPipe, write_error(EAGAIN), EXIT_FAILURE, 0, Fails::ShortWrites},
    // A refusal writes nothing on standard output, so a broken one adds
    // nothing to it.
    Failure{"refused_full_device", {"1"}, Out::DevFull, REFUSAL, EXIT_FAILURE, 0},
    Failure{"refused_closed", {"1"}, Out::Closed, REFUSAL, EXIT_FAILURE, 0},
    Failure{"refused_read_only", {"1"}, Out::ReadOnly, REFUSAL, EXIT_FAILURE, 0},
    Failure{"refused_no_reader", {"1"}, Out::NoReader, REFUSAL, EXIT_FAILURE, 0},
    Failure{"refused_no_reader_sigpipe_ignored", {"1"}, Out::NoReaderSigpipeIgnored, REFUSAL, EXIT_FAILURE, 0},
    Failure{"refused_full_pipe", {"1"}, Out::FullNonBlockingPipe, REFUSAL, EXIT_FAILURE, 0},
    Failure{"refused_file_size_limit", {"1"}, Out::FileSizeLimit, REFUSAL, EXIT_FAILURE, 0}),
    [](const testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

// The refusal goes to standard error in one write, and the default picture
// to standard output in one block, not a line or a character at a time.  A
// socket that keeps message boundaries shows how each was handed over,
// which a file cannot.
TEST(Writes, AreWhole)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0) << std::strerror(errno);
	Child refused;
	refused.argv.push_back("3");
	refused.err = sv[1];
	const Result res = run(refused);
	close(sv[1]);
	const std::vector<std::string> refusal = messages_from(sv[0]);
	close(sv[0]);

	ASSERT_EQ(refusal.size(), 1u) << "writes of the refusal";
	EXPECT_TRUE(same_text(refusal[0], REFUSAL));
	EXPECT_TRUE(exited_with(res.status, EXIT_FAILURE)) << ended(res.status);

	const Result drawn = run({}, Out::Messages);
	ASSERT_EQ(drawn.messages.size(), 1u) << "writes of the default picture";
	EXPECT_TRUE(same_text(drawn.messages[0], render(7)));
	EXPECT_TRUE(exited_with(drawn.status, EXIT_SUCCESS)) << ended(drawn.status);
}

// Whether the default picture is drawn, and handed over in one write,
// within the given address space.  Too tight a limit can leave libc no
// room for the stream's buffer, and then it writes a character at a time;
// that is not the program's need.
bool
draws_whole_within(rlim_t memory)
{
	Child c;
	c.out = Out::Messages;
	c.memory = memory;
	const Result res = run(c);
	return exited_with(res.status, EXIT_SUCCESS) && res.messages == std::vector<std::string>{render(7)};
}

// The picture streams out as it is drawn: a 10 MB picture must fit in the
// memory that the default one needs, and a megabyte more.  The need is the
// least address space in which the default picture comes out whole, found
// by halving: every kernel counts address space exactly, where the peak
// resident size is only sampled on some (FreeBSD reads it at clock ticks).
// Where the address space cannot be limited, the peak resident sizes are
// compared instead, which Linux keeps exactly.  The large picture is read
// as it comes, so a program that holds it back is silent, and fails then.
TEST(Memory, StaysFlatAsThePictureGrows)
{
	const rlim_t slack = 1 << 20;
	const int wheels = 1000000;
	const std::uint64_t bytes = 10ULL * wheels + 69;
	Child large;
	large.argv.push_back(std::to_string(wheels));
	large.out = Out::Counted;
	large.seconds = 120;

	if (!address_space_can_be_limited()) {
		const Result small = run({}, Out::Counted), res = run(large);
		ASSERT_TRUE(exited_with(small.status, EXIT_SUCCESS)) << ended(small.status);
		ASSERT_TRUE(exited_with(res.status, EXIT_SUCCESS)) << ended(res.status);
		EXPECT_EQ(res.bytes, bytes);
		EXPECT_GT(small.max_rss_kb, 0);
		EXPECT_LT(res.max_rss_kb - small.max_rss_kb, static_cast<long>(slack >> 10)) << "kB";
		return;
	}

	rlim_t too_little = 0, enough = MEMORY_CAP;
	ASSERT_TRUE(draws_whole_within(enough));
	while (enough - too_little > 64 * 1024) {
		const rlim_t mid = too_little + (enough - too_little) / 2;
		(draws_whole_within(mid) ? enough : too_little) = mid;
	}
	large.memory = enough + slack;
	const Result res = run(large);

	EXPECT_TRUE(exited_with(res.status, EXIT_SUCCESS) && res.bytes == bytes) <<
	    "with " << large.memory << " bytes of address space, where 7 wheels need " << enough <<
	    ", " << wheels << " wheels " << ended(res.status) << " after " << res.bytes << " of their " <<
	    bytes << " bytes";
	EXPECT_TRUE(same_text(res.err, ""));
}

}
