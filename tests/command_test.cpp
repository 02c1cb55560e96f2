// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "layout.h"
#include "render.h"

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
	const Outcome res = run(command);
	const bool refused = c.wheels == REFUSED;

	// One set of checks for both kinds of row, so that neither can be
	// left checking nothing while the other still checks.
	EXPECT_TRUE(same_text(res.out.text, refused ? "" : picture(c.wheels)));
	EXPECT_TRUE(same_text(res.err.text, refused ? REFUSAL : ""));
	EXPECT_TRUE(ended_as(res, exits(refused ? EXIT_FAILURE : EXIT_SUCCESS)));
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
		Command c = ploughdraw({arg});
		c.out = {Sink::Pipe, Reading::Keep, prefix};
		const Outcome res = run(c);

		EXPECT_TRUE(same_text(res.out.text, expected));
		EXPECT_TRUE(same_text(res.err.text, ""));
		EXPECT_TRUE(ended_as(res, dies_of(SIGPIPE)));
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
	Command c = ploughdraw({"2147483648"});
	c.out = {Sink::Socket, Reading::FirstLine};
	c.out.longest_line = line;
	c.out.picture_of = INT_MAX;
	c.deadline_seconds = PLOUGHDRAW_TOP_SECONDS;
	Running child;
	start(c, &child);
	const Outcome res = collect(&child);

	ASSERT_TRUE(nets_held(c, res, Stop::Deadline));
	EXPECT_TRUE(res.out.picture->prefix());
	EXPECT_FALSE(res.out.short_write) << "the first line came in a write of " << res.out.short_write.value_or(0) <<
	    " bytes, after " << res.out.line_length - res.out.short_write.value_or(0) << " bytes of it";
	if (res.stop == Stop::Deadline && !HasFailure()) {
		const std::string why = "this machine is too slow to follow the line to its end: " +
		    std::to_string(res.out.line_length) + " of its " + std::to_string(line) + " bytes came in " +
		    std::to_string(PLOUGHDRAW_TOP_SECONDS) + " seconds, in whole blocks and with no silence";
		lacking(Capability::Speed, why);
		GTEST_SKIP() << why;
	}
	EXPECT_TRUE(res.out.line_ended);
	EXPECT_EQ(res.out.line_length, line);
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
		    " bytes before more came, after " << res.out.bytes << " bytes";
		EXPECT_TRUE(res.out.picture->whole());
		EXPECT_EQ(res.out.lines, line_lengths(wheels));
		EXPECT_TRUE(same_text(res.err.text, ""));
		EXPECT_TRUE(ended_as(res, exits(EXIT_SUCCESS)));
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
		EXPECT_TRUE(same_text(run(c).err.text, REFUSAL));

		c.argv = {argv0};
		c.out.sink = Sink::ReadOnly;
		EXPECT_TRUE(same_text(run(c).err.text, write_error(EBADF)));

		c.argv = {argv0, "9"};
		c.out.sink = Sink::File;
		EXPECT_TRUE(same_text(run(c).out.text, picture(9)));

		c.argv = {argv0};
		EXPECT_TRUE(same_text(run(c).out.text, picture(7)));
		if (HasFailure())
			return;
	}
}

// No argument: the default picture.
constexpr int DEFAULT = 0;

// A picture of about a megabyte, whose writes fail while it is still being
// drawn, not only at the final flush; and one of about 21 GB, which no
// program that drew on into a failed output would finish.
constexpr int MIDWAY = 100000;
constexpr int LARGEST = INT_MAX;

// What the cases that test a limit on the size of files let the child
// write: two stdio blocks on most file systems, so that the limit falls on
// the boundary of a write.
constexpr rlim_t TIGHT_FILE_SIZE = 8192;

// A limit that falls 100 bytes short of a block boundary, for stdio blocks
// of any size up to 8 KiB: the write that reaches it is cut short, and
// stdio's write of the rest, 100 bytes, is the first to fail.
constexpr rlim_t SHORT_OF_A_BLOCK = TIGHT_FILE_SIZE - 100;

// The CPU time any child here may take: a program that stops at its first
// failed write needs milliseconds, under an emulator tenths of a second,
// and one that draws on into a failed output needs far more than this, on
// any machine.
constexpr rlim_t CPU_SECONDS = 2;

struct Failure {
	const char *name;
	int wheels;	// its one argument, or DEFAULT
	Sink sink;
	std::string err;
	Ending ending;
	int ignored = 0;	// a signal the program starts with ignored
	rlim_t file_size = FILE_SIZE_NET;	// below the net, the file must keep what fitted
	FailedCall fails = FailedCall::None;
	Input in = Input::DevNull;
	bool soft_only = false;			// file_size is the soft limit alone, the hard one the net
};

void
PrintTo(const Failure &f, std::ostream *os)
{
	*os << f.name;
}

class BrokenOutput : public testing::TestWithParam<Failure> {};

// A picture that does not arrive must never end in success, the reason is
// said once, and it is the first write's that failed: the program stops
// there.
TEST_P(BrokenOutput, FailsAndSaysWhy)
{
	const Failure &f = GetParam();
	const std::string why = f.sink == Sink::DevFull ? lacks(Capability::DevFull) : "";
	if (!why.empty())
		GTEST_SKIP() << why;
	const std::string why_not = f.fails != FailedCall::None ? lacks(Capability::Seccomp) : "";
	if (!why_not.empty())
		GTEST_SKIP() << why_not;
	Command c = ploughdraw(f.wheels == DEFAULT ? std::vector<std::string>{} :
	    std::vector<std::string>{std::to_string(f.wheels)});
	c.out.sink = f.sink;
	if (f.ignored != 0)
		c.ignored = {f.ignored};
	c.file_size = f.soft_only ? FILE_SIZE_NET : f.file_size;
	if (f.soft_only)
		c.soft_file_size = f.file_size;
	c.fails = f.fails;
	c.in = f.in;
	c.cpu_seconds = CPU_SECONDS;
	const Outcome res = run(c);

	EXPECT_TRUE(same_text(res.err.text, f.err));
	EXPECT_TRUE(ended_as(res, f.ending)) << (WIFSIGNALED(res.status) && WTERMSIG(res.status) == SIGXCPU ?
	    "it spent its " + std::to_string(CPU_SECONDS) + " seconds of CPU time: it drew on into a failed output" : "");
	if (f.sink == Sink::File && f.file_size != FILE_SIZE_NET && f.err != REFUSAL) {
		// A picture whose first line outruns the limit leaves the same
		// bytes in the file as any larger one, which is too large to draw
		// here.
		const std::string drawn = picture(f.wheels == DEFAULT ? 7 : std::min(f.wheels, MIDWAY));
		EXPECT_TRUE(same_text(res.out.text, drawn.substr(0, f.file_size))) << "the file keeps just what fitted";
	}
}

// A count whose picture is a page and a quarter.  Through a pipe, stdio
// writes in blocks of a page, and Sink::PipeFull has room for half a page:
// the first block is lost, and the last, short flush fits.
int
page_and_a_quarter()
{
	const long page = sysconf(_SC_PAGESIZE);
	return static_cast<int>((page + page / 4 - 69) / 10);
}

const Ending FAILED = exits(EXIT_FAILURE);

INSTANTIATE_TEST_SUITE_P(Table, BrokenOutput, testing::Values(
    Failure{"full_device", DEFAULT, Sink::DevFull, write_error(ENOSPC), FAILED},
    Failure{"full_device_midway", MIDWAY, Sink::DevFull, write_error(ENOSPC), FAILED},
    Failure{"full_device_huge", LARGEST, Sink::DevFull, write_error(ENOSPC), FAILED},
    // Closing standard input, which the program never reads, would lose
    // the write's errno to the close's.
    Failure{"full_device_midway_stdin_closed", MIDWAY, Sink::DevFull, write_error(ENOSPC), FAILED, 0, FILE_SIZE_NET,
	FailedCall::None, Input::Closed},
    Failure{"closed", DEFAULT, Sink::Closed, write_error(EBADF), FAILED},
    Failure{"closed_midway", MIDWAY, Sink::Closed, write_error(EBADF), FAILED},
    Failure{"closed_huge", LARGEST, Sink::Closed, write_error(EBADF), FAILED},
    Failure{"read_only", DEFAULT, Sink::ReadOnly, write_error(EBADF), FAILED},
    // Like any filter, it dies at its first write once the reader is gone,
    // even with about 21 GB still to draw.
    Failure{"no_reader", DEFAULT, Sink::PipeNoReader, "", dies_of(SIGPIPE)},
    Failure{"no_reader_huge", LARGEST, Sink::PipeNoReader, "", dies_of(SIGPIPE)},
    Failure{"no_reader_sigpipe_ignored", DEFAULT, Sink::PipeNoReader, write_error(EPIPE), FAILED, SIGPIPE},
    Failure{"no_reader_sigpipe_ignored_huge", LARGEST, Sink::PipeNoReader, write_error(EPIPE), FAILED, SIGPIPE},
    // Blocks are lost midway, but the last, short flush fits: only the
    // stream's error flag knows.
    Failure{"full_pipe_midway", page_and_a_quarter(), Sink::PipeFull, write_error(EAGAIN), FAILED},
    // A full disk that every platform can make: like any other program,
    // it ends by SIGXFSZ, or reports the failed write where that signal is
    // ignored.  Either way the file keeps all that came before the limit.
    Failure{"file_size_limit_midway", MIDWAY, Sink::File, "", dies_of(SIGXFSZ), 0, TIGHT_FILE_SIZE},
    Failure{"file_size_limit_midway_sigxfsz_ignored", MIDWAY, Sink::File, write_error(EFBIG), FAILED, SIGXFSZ,
	TIGHT_FILE_SIZE},
    Failure{"file_size_limit_huge_sigxfsz_ignored", LARGEST, Sink::File, write_error(EFBIG), FAILED, SIGXFSZ,
	TIGHT_FILE_SIZE},
    // A soft limit below the hard one, as ulimit -S -f leaves it, is the
    // limit: the program does not raise it to the hard one.
    Failure{"soft_file_size_limit_midway", MIDWAY, Sink::File, "", dies_of(SIGXFSZ), 0, TIGHT_FILE_SIZE,
	FailedCall::None, Input::DevNull, true},
    // The first write to fail is the short rest of a block cut at the
    // limit, which fails with EIO; every later one would fail with EFBIG.
    Failure{"first_of_two_errors_named", MIDWAY, Sink::File, write_error(EIO), FAILED, SIGXFSZ, SHORT_OF_A_BLOCK,
	FailedCall::ShortWritesToStdout},
    // The first block fails with EIO, and the flush at the end of what was
    // left, into a full device, with ENOSPC: a flush after the failure
    // must not put its own error in the first one's place.
    Failure{"block_fails_then_the_rest_otherwise", MIDWAY, Sink::DevFull, write_error(EIO), FAILED, 0, FILE_SIZE_NET,
	FailedCall::BlockWritesToStdout},
    // Some file systems (NFS, FUSE) report a lost write only when the file
    // is closed.  Where a write has already failed, that error is the
    // reason given, not the close's, whether it was midway or at the end.
    Failure{"close_fails", DEFAULT, Sink::DevNull, write_error(EIO), FAILED, 0, FILE_SIZE_NET,
	FailedCall::CloseOfStdout},
    Failure{"close_fails_after_lost_blocks", page_and_a_quarter(), Sink::PipeFull, write_error(EAGAIN), FAILED, 0,
	FILE_SIZE_NET, FailedCall::CloseOfStdout},
    Failure{"close_fails_after_last_flush", DEFAULT, Sink::DevFull, write_error(ENOSPC), FAILED, 0, FILE_SIZE_NET,
	FailedCall::CloseOfStdout},
    // The last, short flush can fail in a way of its own too, and after
    // blocks were lost, theirs is still the error given.
    Failure{"last_flush_fails", DEFAULT, Sink::DevNull, write_error(EIO), FAILED, 0, FILE_SIZE_NET,
	FailedCall::ShortWritesToStdout},
    Failure{"last_flush_fails_after_lost_blocks", page_and_a_quarter(), Sink::PipeFull, write_error(EAGAIN), FAILED, 0,
	FILE_SIZE_NET, FailedCall::ShortWritesToStdout},
    // A refusal writes nothing on standard output, so a broken one adds
    // nothing to it.
    Failure{"refused_full_device", 1, Sink::DevFull, REFUSAL, FAILED},
    Failure{"refused_closed", 1, Sink::Closed, REFUSAL, FAILED},
    Failure{"refused_read_only", 1, Sink::ReadOnly, REFUSAL, FAILED},
    Failure{"refused_no_reader", 1, Sink::PipeNoReader, REFUSAL, FAILED},
    Failure{"refused_no_reader_sigpipe_ignored", 1, Sink::PipeNoReader, REFUSAL, FAILED, SIGPIPE},
    Failure{"refused_full_pipe", 1, Sink::PipeFull, REFUSAL, FAILED},
    Failure{"refused_file_size_limit", 1, Sink::File, REFUSAL, FAILED, 0, TIGHT_FILE_SIZE}),
    [](const testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

// The refusal goes to standard error in one write, and the default picture
// to standard output in one block, not a line or a character at a time.  A
// socket that keeps message boundaries shows how each was handed over,
// which a file cannot.
TEST(Writes, AreWhole)
{
	Command refused = ploughdraw({"3"});
	refused.err.sink = Sink::Socket;
	const Outcome r = run(refused);
	ASSERT_EQ(r.err.messages.size(), 1u) << "writes of the refusal";
	EXPECT_TRUE(same_text(r.err.messages[0], REFUSAL));
	EXPECT_TRUE(ended_as(r, exits(EXIT_FAILURE)));

	Command drawn = ploughdraw({});
	drawn.out.sink = Sink::Socket;
	const Outcome d = run(drawn);
	ASSERT_EQ(d.out.messages.size(), 1u) << "writes of the default picture";
	EXPECT_TRUE(same_text(d.out.messages[0], picture(7)));
	EXPECT_TRUE(ended_as(d, exits(EXIT_SUCCESS)));
}

// A file that standard output appends to keeps what it held, and the
// picture follows it, as with any program run as ploughdraw >> file.
TEST(Output, AppendsToWhatTheFileHeld)
{
	Command c = ploughdraw({"5"});
	c.out.sink = Sink::AppendToFile;
	const Outcome res = run(c);

	EXPECT_TRUE(same_text(res.out.text, APPENDED_TO + picture(5)));
	EXPECT_TRUE(same_text(res.err.text, ""));
	EXPECT_TRUE(ended_as(res, exits(EXIT_SUCCESS)));
}

// Whether the default picture is drawn, and handed over in one write,
// within the given address space.  Too tight a limit can leave libc no
// room for the stream's buffer, and then it writes a character at a time;
// that is not the program's need.
bool
draws_whole_within(rlim_t memory)
{
	Command c = ploughdraw({});
	c.out.sink = Sink::Socket;
	c.memory = memory;
	const Outcome res = run(c);
	return ended_as(res, exits(EXIT_SUCCESS)) && res.out.messages == std::vector<std::string>{picture(7)};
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
	Command large = ploughdraw({std::to_string(wheels)});
	large.out = {Sink::Pipe, Reading::Count};
	large.out.picture_of = wheels;
	large.deadline_seconds = 120;

	if (!address_space_can_be_limited()) {
		Command small = ploughdraw({});
		small.out = large.out;
		small.out.picture_of = 7;
		const Outcome s = run(small), res = run(large);
		ASSERT_TRUE(ended_as(s, exits(EXIT_SUCCESS)));
		ASSERT_TRUE(ended_as(res, exits(EXIT_SUCCESS)));
		EXPECT_TRUE(res.out.picture->whole());
		EXPECT_GT(s.max_rss_kb, 0);
		EXPECT_LT(res.max_rss_kb - s.max_rss_kb, static_cast<long>(slack >> 10)) << "kB";
		return;
	}

	rlim_t too_little = 0, enough = MEMORY_NET;
	ASSERT_TRUE(draws_whole_within(enough));
	while (enough - too_little > 64 * 1024) {
		const rlim_t mid = too_little + (enough - too_little) / 2;
		(draws_whole_within(mid) ? enough : too_little) = mid;
	}
	large.memory = enough + slack;
	const Outcome res = run(large);

	EXPECT_TRUE(res.out.picture->whole());
	EXPECT_TRUE(ended_as(res, exits(EXIT_SUCCESS)) && res.out.bytes == picture_bytes(wheels)) <<
	    "with " << large.memory << " bytes of address space, where 7 wheels need " << enough <<
	    ", " << wheels << " wheels " << ended(res.status) << " after " << res.out.bytes << " of their " <<
	    picture_bytes(wheels) << " bytes";
	EXPECT_TRUE(same_text(res.err.text, ""));
}

}
