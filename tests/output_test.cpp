// SPDX-License-Identifier: BSD-2-Clause

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "expected.h"
#include "table.h"

namespace {

// No argument, for the default picture.
constexpr std::optional<int> NO_ARGUMENT;

// No limit on the size of files but the harness's net.
constexpr std::optional<rlim_t> NET_ONLY;

// A picture of about a megabyte, whose writes fail while it is still being
// drawn, not only at the final flush; and one of about 21 GB, which no
// program that drew on into a failed output would finish.
constexpr int MIDWAY = 100000;
constexpr int LARGEST = INT_MAX;

// What the cases that test a limit on the size of files let the child
// write: two stdio blocks on most file systems, so that the limit falls on
// the boundary of a write.
constexpr rlim_t TIGHT_FILE_SIZE = 8192;

// A limit 100 bytes short of the picture's first 64 KiB.  stdio writes
// whole buffers, and a buffer of any power of two up to 64 KiB divides that,
// so one write ends at the mark, whether it comes from the buffer or
// straight from a block of filler: the write that reaches the limit is cut
// short, and stdio's write of the rest, 100 bytes, is the first to fail.
constexpr rlim_t SHORT_OF_64_KIB = 64 * 1024 - 100;

// A limit a byte past the first KiB cuts the first write short, whatever
// its size from 2 KiB up: stdio's buffer, which it sizes as it likes (from
// the file system, or at a size of its own), or a block straight from the
// program.  Either is a whole number of KiB, so the rest is a byte short of
// one, a length that KiBLessOneToStdout fails with EIO, and the first
// error; every write after it would fail with EFBIG.  Standard error, a
// file under the same limit, takes the report whole.
constexpr rlim_t A_KIB_AND_A_BYTE = 1025;

// The CPU time any child here may take: a program that stops at its first
// failed write needs milliseconds, under an emulator tenths of a second,
// and one that draws on into a failed output needs far more than this, on
// any machine.
constexpr rlim_t CPU_SECONDS = 2;

struct Failure {
	const char *name;
	std::optional<int> wheels;	// its one argument, or NO_ARGUMENT
	Sink sink;
	std::string err;
	Ending ending;
	int ignored = 0;	// a signal the program starts with ignored
	std::optional<rlim_t> file_size = NET_ONLY;	// a limit of its own: the file must keep what fitted
	FailedCall fails = FailedCall::None;
	Input in = Input::DevNull;
	bool soft_only = false;		// file_size is the soft limit alone, the hard one the net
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
	std::vector<Capability> needed;
	if (f.sink == Sink::DevFull)
		needed.push_back(Capability::DevFull);
	if (f.fails != FailedCall::None)
		needed.push_back(Capability::Seccomp);
	for (const Capability n : needed) {
		const std::string why = why_missing(n);
		if (!why.empty()) {
			lacking(n, why);
			GTEST_SKIP() << why;
		}
	}
	Command c = ploughdraw(f.wheels ? std::vector<std::string>{std::to_string(*f.wheels)} : std::vector<std::string>{});
	c.out.sink = f.sink;
	if (f.ignored != 0)
		c.ignored = {f.ignored};
	(f.soft_only ? c.soft_file_size : c.file_size) = f.file_size;
	c.fails = f.fails;
	c.in = f.in;
	c.cpu_seconds = CPU_SECONDS;
	const Outcome res = run(c, {f.err, BY_THE_TEST});

	EXPECT_TRUE(ended_as(res, f.ending)) << (WIFSIGNALED(res.status) && WTERMSIG(res.status) == SIGXCPU ?
	    "it spent its " + std::to_string(CPU_SECONDS) + " seconds of CPU time: it drew on into a failed output" : "");
	if (f.sink == Sink::File && f.file_size && f.err != REFUSAL) {
		// A picture whose first line outruns the limit leaves the same
		// bytes in the file as any larger one, which is too large to draw
		// here.
		const std::string drawn = picture(std::min(f.wheels.value_or(7), MIDWAY));
		EXPECT_TRUE(same_text(res.out.text, drawn.substr(0, *f.file_size))) << "the file keeps just what fitted";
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

// A count whose picture is three quarters of a page: it goes out in the
// one flush at the end, and does not fit in Sink::PipeFull.
int
three_quarters_of_a_page()
{
	const long page = sysconf(_SC_PAGESIZE);
	return static_cast<int>((3 * page / 4 - 69) / 10);
}

const Ending FAILED = exits(EXIT_FAILURE);

INSTANTIATE_TEST_SUITE_P(Table, BrokenOutput, testing::Values(
    Failure{"full_device", NO_ARGUMENT, Sink::DevFull, write_error(ENOSPC), FAILED},
    Failure{"full_device_midway", MIDWAY, Sink::DevFull, write_error(ENOSPC), FAILED},
    Failure{"full_device_huge", LARGEST, Sink::DevFull, write_error(ENOSPC), FAILED},
    // Closing standard input, which the program never reads, would lose
    // the write's errno to the close's.
    Failure{"full_device_midway_stdin_closed", MIDWAY, Sink::DevFull, write_error(ENOSPC), FAILED, 0, NET_ONLY,
	FailedCall::None, Input::Closed},
    Failure{"closed", NO_ARGUMENT, Sink::Closed, write_error(EBADF), FAILED},
    Failure{"closed_midway", MIDWAY, Sink::Closed, write_error(EBADF), FAILED},
    Failure{"closed_huge", LARGEST, Sink::Closed, write_error(EBADF), FAILED},
    Failure{"read_only", NO_ARGUMENT, Sink::ReadOnly, write_error(EBADF), FAILED},
    // Like any filter, it dies at its first write once the reader is gone,
    // even with about 21 GB still to draw.
    Failure{"no_reader", NO_ARGUMENT, Sink::PipeNoReader, "", dies_of(SIGPIPE)},
    Failure{"no_reader_huge", LARGEST, Sink::PipeNoReader, "", dies_of(SIGPIPE)},
    Failure{"no_reader_sigpipe_ignored", NO_ARGUMENT, Sink::PipeNoReader, write_error(EPIPE), FAILED, SIGPIPE},
    Failure{"no_reader_sigpipe_ignored_huge", LARGEST, Sink::PipeNoReader, write_error(EPIPE), FAILED, SIGPIPE},
    // Blocks are lost midway, but the last, short flush fits: only the
    // stream's error flag knows.  A full pipe is the one sink whose writes
    // fail with EAGAIN, so a program that treats that error as passing,
    // retrying the write or clearing the error to, fails only in these
    // rows and the two like them below, for the close and the flush.
    Failure{"full_pipe_midway", page_and_a_quarter(), Sink::PipeFull, write_error(EAGAIN), FAILED},
    // The one flush, at the end, fails with EAGAIN: a program that clears
    // the error to try that flush again finds nothing left to write, and
    // would end in success.
    Failure{"full_pipe_at_the_last_flush", three_quarters_of_a_page(), Sink::PipeFull, write_error(EAGAIN), FAILED},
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
    // The first write to fail is the short rest of a write cut at the
    // limit, which fails with EIO; every later one would fail with EFBIG.
    Failure{"first_of_two_errors_named", MIDWAY, Sink::File, write_error(EIO), FAILED, SIGXFSZ, SHORT_OF_64_KIB,
	FailedCall::ShortWritesToStdout},
    // The same in the first write: a program that looks for a failure only
    // every few writes draws on past it there, and fails again.
    Failure{"first_of_two_errors_named_in_the_first_block", MIDWAY, Sink::File, write_error(EIO), FAILED, SIGXFSZ,
	A_KIB_AND_A_BYTE, FailedCall::KiBLessOneToStdout},
    // The first block fails with EIO, and the flush at the end of what was
    // left, into a full device, with ENOSPC: a flush after the failure
    // must not put its own error in the first one's place.
    Failure{"block_fails_then_the_rest_otherwise", MIDWAY, Sink::DevFull, write_error(EIO), FAILED, 0, NET_ONLY,
	FailedCall::BlockWritesToStdout},
    // Some file systems (NFS, FUSE) report a lost write only when the file
    // is closed.  Where a write has already failed, that error is the
    // reason given, not the close's, whether it was midway or at the end.
    Failure{"close_fails", NO_ARGUMENT, Sink::DevNull, write_error(EIO), FAILED, 0, NET_ONLY,
	FailedCall::CloseOfStdout},
    Failure{"close_fails_after_lost_blocks", page_and_a_quarter(), Sink::PipeFull, write_error(EAGAIN), FAILED, 0,
	NET_ONLY, FailedCall::CloseOfStdout},
    Failure{"close_fails_after_last_flush", NO_ARGUMENT, Sink::DevFull, write_error(ENOSPC), FAILED, 0, NET_ONLY,
	FailedCall::CloseOfStdout},
    // The last, short flush can fail in a way of its own too, and after
    // blocks were lost, theirs is still the error given.
    Failure{"last_flush_fails", NO_ARGUMENT, Sink::DevNull, write_error(EIO), FAILED, 0, NET_ONLY,
	FailedCall::ShortWritesToStdout},
    Failure{"last_flush_fails_after_lost_blocks", page_and_a_quarter(), Sink::PipeFull, write_error(EAGAIN), FAILED, 0,
	NET_ONLY, FailedCall::ShortWritesToStdout},
    // On a terminal the stream is line-buffered, and a flush that fails at
    // a line feed leaves fwrite's result whole: only the error flag tells.
    // The first two lines fail with EIO and the rest, into a terminal that
    // is full, with EAGAIN, so a program that draws on past its first
    // failure names the last one's reason.
    Failure{"full_terminal", NO_ARGUMENT, Sink::TerminalFull, write_error(EAGAIN), FAILED},
    Failure{"full_terminal_huge", LARGEST, Sink::TerminalFull, write_error(EAGAIN), FAILED},
    Failure{"terminal_first_of_two_errors_named", NO_ARGUMENT, Sink::TerminalFull, write_error(EIO), FAILED, 0,
	NET_ONLY, FailedCall::FirstLinesToStdout},
    // A refusal writes nothing on standard output, so a broken one adds
    // nothing to it.
    Failure{"refused_full_device", 1, Sink::DevFull, REFUSAL, FAILED},
    Failure{"refused_closed", 1, Sink::Closed, REFUSAL, FAILED},
    Failure{"refused_read_only", 1, Sink::ReadOnly, REFUSAL, FAILED},
    Failure{"refused_no_reader", 1, Sink::PipeNoReader, REFUSAL, FAILED},
    Failure{"refused_no_reader_sigpipe_ignored", 1, Sink::PipeNoReader, REFUSAL, FAILED, SIGPIPE},
    Failure{"refused_full_pipe", 1, Sink::PipeFull, REFUSAL, FAILED},
    Failure{"refused_full_terminal", 1, Sink::TerminalFull, REFUSAL, FAILED},
    Failure{"refused_file_size_limit", 1, Sink::File, REFUSAL, FAILED, 0, TIGHT_FILE_SIZE}),
    row_name<Failure>);

struct ErrorState {
	const char *name;
	Sink err;
	int ignored = 0;	// a signal the program starts with ignored
};

void
PrintTo(const ErrorState &e, std::ostream *os)
{
	*os << e.name;
}

class BrokenError : public testing::TestWithParam<ErrorState> {};

// Whatever standard error is, a failure stays a failure, with the status
// of one, 1: a message that cannot be written turns it neither into
// success nor into another status, and it never moves to standard output.
// Both failures are tried: a refusal, with standard output a file that
// must stay empty, and a picture that cannot be written, into a closed
// standard output.  Where standard error can be read, it holds the
// message, unchanged.
TEST_P(BrokenError, FailureStaysFailure)
{
	const ErrorState &e = GetParam();
	const bool readable = e.err == Sink::Terminal;

	for (const bool refusal : {true, false}) {
		SCOPED_TRACE(refusal ? "a refusal" : "a write error");
		Command c = ploughdraw(refusal ? std::vector<std::string>{"2"} : std::vector<std::string>{});
		c.out.sink = refusal ? Sink::File : Sink::Closed;
		c.err = readable ? Stream{e.err, Reading::Keep, FILE_SIZE_NET} : Stream{e.err};
		if (e.ignored != 0)
			c.ignored = {e.ignored};
		c.cpu_seconds = CPU_SECONDS;
		// Only a terminal can be read, and it is read as it comes, so
		// the test judges what it holds.
		const Outcome res = run(c, {BY_THE_TEST, exits(EXIT_FAILURE)});

		if (refusal) {
			EXPECT_TRUE(same_text(res.out.text, "")) << "standard output";
		}
		if (readable) {
			EXPECT_TRUE(same_text(res.err.text, refusal ? REFUSAL : write_error(EBADF)));
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenError, testing::Values(
    ErrorState{"closed", Sink::Closed},
    ErrorState{"full_device", Sink::DevFull},
    ErrorState{"read_only", Sink::ReadOnly},
    ErrorState{"full_pipe", Sink::PipeFull},
    ErrorState{"full_terminal", Sink::TerminalFull},
    ErrorState{"no_reader_sigpipe_ignored", Sink::PipeNoReader, SIGPIPE},
    ErrorState{"terminal", Sink::Terminal}),
    row_name<ErrorState>);

// The refusal goes to standard error in one write, and the default picture
// to standard output in one block, not a line or a character at a time.  A
// socket that keeps message boundaries shows how each was handed over,
// which a file cannot.
TEST(Writes, AreWhole)
{
	Command refused = ploughdraw({"3"});
	refused.err.sink = Sink::Socket;
	const Outcome r = run(refused, {REFUSAL, exits(EXIT_FAILURE)});
	ASSERT_EQ(r.err.messages.size(), 1u) << "writes of the refusal";
	EXPECT_TRUE(same_text(r.out.text, ""));

	Command drawn = ploughdraw({});
	drawn.out.sink = Sink::Socket;
	const Outcome d = run(drawn);
	ASSERT_EQ(d.out.messages.size(), 1u) << "writes of the default picture";
	EXPECT_TRUE(same_text(d.out.messages[0], picture(7)));
}

// A file that standard output appends to keeps what it held, and the
// picture follows it, as with any program run as ploughdraw >> file.
TEST(Output, AppendsToWhatTheFileHeld)
{
	Command c = ploughdraw({"5"});
	c.out.sink = Sink::AppendToFile;
	const Outcome res = run(c);

	EXPECT_TRUE(same_text(res.out.text, APPENDED_TO + picture(5)));
}

// Whether the default picture is drawn, and handed over in one write,
// within the given address space, and if not, what came instead.  Too
// tight a limit can leave libc no room for the stream's buffer, and then
// it writes a character at a time; that is not the program's need.
testing::AssertionResult
draws_whole_within(rlim_t memory)
{
	Command c = ploughdraw({});
	c.out.sink = Sink::Socket;
	c.memory = memory;
	const Outcome res = run(c, {BY_THE_TEST, BY_THE_TEST});
	if (res.err.text.empty() && ended_as(res, exits(EXIT_SUCCESS)) &&
	    res.out.messages == std::vector<std::string>{picture(7)})
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "within " << memory << " bytes of address space, the default picture " <<
	    "came in " << res.out.messages.size() << " writes, " << res.out.bytes << " bytes in all, and the child " <<
	    ended(res.status);
}

// The picture streams out as it is drawn: a 10 MB picture must fit in the
// memory that the default one needs, and a megabyte more, into a pipe and
// into a regular file alike, for which a program might think a buffer the
// size of the picture harmless.  The need is the least address space in
// which the default picture comes out whole, found by halving: every
// kernel counts address space exactly, where the peak resident size is
// only sampled on some (FreeBSD reads it at clock ticks).  Where the
// address space cannot be limited, the peak resident sizes are compared
// instead, which Linux keeps exactly, each the program's own and not the
// image of this process that it was forked from.  Into the pipe the large
// picture is read as it comes, so a program that holds it back is silent,
// and fails then.
TEST(Memory, StaysFlatAsThePictureGrows)
{
	const rlim_t slack = 1 << 20;
	const int wheels = 1000000;
	std::vector<Command> large(2, ploughdraw({std::to_string(wheels)}));
	large[0].out = {Sink::Pipe, Reading::Count};
	large[1].out.sink = Sink::File;
	large[1].file_size = picture_bytes(wheels);
	for (Command &c : large) {
		c.out.picture_of = wheels;
		c.deadline_seconds = 120;
	}

	if (!address_space_can_be_limited()) {
		for (Command &c : large) {
			SCOPED_TRACE(c.out.sink == Sink::Pipe ? "into a pipe" : "into a file");
			c.own_peak = true;
			Command small = ploughdraw({});
			small.out = c.out;
			small.out.picture_of = 7;
			small.own_peak = true;
			const Outcome s = run(small), res = run(c);
			ASSERT_FALSE(testing::Test::HasFailure());
			EXPECT_TRUE(res.out.picture->whole());
			EXPECT_GT(s.max_rss_kb, 0);
			EXPECT_LT(res.max_rss_kb - s.max_rss_kb, static_cast<long>(slack >> 10)) << "kB";
		}
		return;
	}

	rlim_t too_little = 0, enough = MEMORY_NET;
	ASSERT_TRUE(draws_whole_within(enough));
	while (enough - too_little > 64 * 1024) {
		const rlim_t mid = too_little + (enough - too_little) / 2;
		(draws_whole_within(mid) ? enough : too_little) = mid;
	}
	for (Command &c : large) {
		SCOPED_TRACE(c.out.sink == Sink::Pipe ? "into a pipe" : "into a file");
		c.memory = enough + slack;
		const Outcome res = run(c);

		EXPECT_TRUE(res.out.picture->whole());
		EXPECT_TRUE(ended_as(res, exits(EXIT_SUCCESS)) && res.out.bytes == picture_bytes(wheels)) <<
		    "with " << c.memory << " bytes of address space, where 7 wheels need " << enough <<
		    ", " << wheels << " wheels " << ended(res.status) << " after " << res.out.bytes << " of their " <<
		    picture_bytes(wheels) << " bytes";
	}
}

// On a terminal the picture is the same bytes as anywhere else: no colour,
// no wrapping or cutting to the width, which for 100 wheels is far less
// than the picture's.  The terminal passes the bytes through unchanged.
TEST(Terminal, GetsThePlainPicture)
{
	for (const int wheels : {7, 100}) {
		SCOPED_TRACE(std::to_string(wheels) + " wheels");
		Command c = ploughdraw({std::to_string(wheels)});
		c.out = {Sink::Terminal, Reading::Keep, FILE_SIZE_NET};
		c.out.picture_of = wheels;
		const Outcome res = run(c);

		EXPECT_TRUE(res.out.picture->whole());
	}
}

struct Interruption {
	const char *name;
	int sig;
};

void
PrintTo(const Interruption &i, std::ostream *os)
{
	*os << i.name;
}

class Signals : public testing::TestWithParam<Interruption> {};

// Ctrl-C, kill and a hang-up end the program as they end any other, in
// the middle of a picture of about 21 GB: by the signal itself, which is
// how a shell tells an interrupted command from a failed one.  It may
// write what it had buffered, but no more.
TEST_P(Signals, EndTheProgramAtOnce)
{
	const Interruption &i = GetParam();
	Command c = ploughdraw({"2147483647"});
	c.out = {Sink::Pipe, Reading::Keep, MIN_BLOCK, i.sig};
	c.out.picture_of = INT_MAX;
	const Outcome res = run(c, {"", dies_of(i.sig)});

	// What came after the signal is the picture's too: a program that
	// catches the signal must not end the line or the picture before it
	// goes.
	EXPECT_TRUE(res.out.picture->prefix());
	EXPECT_TRUE(same_text(res.out.text, "         r" + std::string(MIN_BLOCK - 10, '-')));
}

INSTANTIATE_TEST_SUITE_P(Table, Signals, testing::Values(
    Interruption{"interrupt", SIGINT},
    Interruption{"terminate", SIGTERM},
    Interruption{"hang_up", SIGHUP},
    // Nothing catches these either: a program that did, to report on its
    // progress, would not end when told to.
    Interruption{"user_1", SIGUSR1},
    Interruption{"user_2", SIGUSR2}),
    row_name<Interruption>);

// Waits until the child has filled what its output holds and waits on it
// in a write: until at least a kilobyte is there to read and no more came
// in a while.  How much it holds differs: Linux gives a pipe a single page
// where its owner already holds many, and a megabyte where the harness
// widens it.  It says whether that happened before its net of ten seconds.
bool
blocked_in_a_write(int fd)
{
	const timespec tick = {0, 5 * 1000 * 1000};
	int before = -1, same = 0;
	for (int i = 0; i < 2000; i++) {
		int queued = 0;
		if (ioctl(fd, FIONREAD, &queued) != 0)
			return false;
		same = queued == before ? same + 1 : 0;
		if (queued >= 1024 && same == 4)
			return true;
		before = queued;
		nanosleep(&tick, nullptr);
	}
	return false;
}

struct Pause {
	const char *name;
	std::vector<int> signals;	// sent in turn
	bool output_stopped;		// the terminal's output is stopped and started again, as by ^S and ^Q
};

void
PrintTo(const Pause &p, std::ostream *os)
{
	*os << p.name;
}

class Pauses : public testing::TestWithParam<Pause> {};

// What pauses a program, or tells it of a resized terminal, does not end
// it or change its picture, on a pipe or on a terminal: it is sent while
// the program waits in a write with megabytes to go, past what a pipe
// read whole holds, and then the whole picture must come, nothing else,
// and success.
TEST_P(Pauses, LeaveThePictureWhole)
{
	const Pause &p = GetParam();
	const int wheels = 1000000;
	const timespec settle = {0, 20 * 1000 * 1000};

	for (const Sink sink : {Sink::Pipe, Sink::Terminal}) {
		SCOPED_TRACE(sink == Sink::Pipe ? "on a pipe" : "on a terminal");
		if (p.output_stopped && sink != Sink::Terminal)
			continue;
		Command c = ploughdraw({std::to_string(wheels)});
		c.out = {sink, Reading::Count};
		c.out.picture_of = wheels;
		Running child;
		start(c, &child);
		ASSERT_TRUE(child.harness_error.empty()) << child.harness_error;
		ASSERT_TRUE(blocked_in_a_write(child.out.n)) << "the child never filled its output and waited on it";
		Fd terminal;
		if (sink == Sink::Terminal) {
			const char *const name = ptsname(child.out.n);
			ASSERT_NE(name, nullptr);
			terminal = Fd(open(name, O_RDWR | O_NOCTTY));
			ASSERT_GE(terminal.n, 0) << name << ": " << std::strerror(errno);
			// A resize, as a window's, told to whoever asks the size.
			struct winsize size = {};
			size.ws_col = TERMINAL_COLUMNS / 2;
			size.ws_row = TERMINAL_LINES / 2;
			EXPECT_EQ(ioctl(terminal.n, TIOCSWINSZ, &size), 0);
		}
		if (p.output_stopped) {
			EXPECT_EQ(tcflow(terminal.n, TCOOFF), 0) << std::strerror(errno);
		}
		for (const int sig : p.signals) {
			EXPECT_EQ(kill(child.pid, sig), 0);
			nanosleep(&settle, nullptr);
		}
		if (p.output_stopped) {
			EXPECT_EQ(tcflow(terminal.n, TCOON), 0) << std::strerror(errno);
		}
		// The harness sees the end of a terminal only once no one else
		// holds it open.
		terminal = Fd();
		const Outcome res = collect(&child);

		EXPECT_TRUE(nets_held(c, res));
		EXPECT_TRUE(res.out.picture->whole());
		EXPECT_TRUE(same_text(res.err.text, ""));
		EXPECT_TRUE(ended_as(res, exits(EXIT_SUCCESS)));
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Pauses, testing::Values(
    Pause{"window_resized", {SIGWINCH}, false},
    Pause{"stopped_and_continued", {SIGTSTP, SIGCONT}, false},
    Pause{"stopped_hard_and_continued", {SIGSTOP, SIGCONT}, false},
    Pause{"continued_unstopped", {SIGCONT}, false},
    Pause{"output_stopped_and_started", {}, true}),
    row_name<Pause>);

// A descriptor open for reading and writing, as the shell's 1<>file opens
// it, is written from where it stands: the picture overwrites what was
// there and leaves what comes before and after it.
TEST(Output, WritesAtTheOffsetItIsGiven)
{
	const std::string held = AT_OFFSET_HOLDS, drawn = picture(7);
	ASSERT_GT(held.size(), AT_OFFSET + drawn.size());
	Command c = ploughdraw({});
	c.out.sink = Sink::FileAtOffset;
	const Outcome res = run(c);

	EXPECT_TRUE(same_text(res.out.text, held.substr(0, AT_OFFSET) + drawn + held.substr(AT_OFFSET + drawn.size())));
}


}
