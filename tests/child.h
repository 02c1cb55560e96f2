// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_CHILD_H
#define PLOUGHDRAW_TESTS_CHILD_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected.h"

// The harness that runs the program as a test's child.  A Command says what
// runs and under what, and where each of its descriptors goes; start() runs
// it and collect() waits for it and records what happened in an Outcome.
// The harness only records: the test judges the program, and nets_held()
// judges the harness's own safety nets.

// Where the child's standard input comes from.
enum class Input {
	DevNull,
	Closed,		// no descriptor 0 at all
	Directory,	// a directory, open for reading
	WriteOnly,	// /dev/null, open for writing only
	Number,		// a file that holds a count, NUMBER_IN_INPUT
	Terminal,	// a pseudo-terminal on which NUMBER_IN_INPUT has been typed
};

// What Input::Number holds: a count that a program reading its input
// would draw, where the argument asks for another or for none.
constexpr char NUMBER_IN_INPUT[] = "5\n";

// Where the child's standard output or standard error goes.
enum class Sink {
	File,		// a scratch file, read back once the child is gone
	AppendToFile,	// the same, already holding APPENDED_TO, open for appending
	Pipe,		// a pipe whose read end the harness reads as it comes
	Socket,		// a socket that keeps the boundaries of the child's writes, up to its buffer's size
	Terminal,	// a pseudo-terminal, TERMINAL_COLUMNS wide, that passes the bytes through unchanged
	DevNull,
	DevFull,
	ReadOnly,	// /dev/null, open for reading only
	Closed,		// no descriptor at all
	PipeNoReader,	// a pipe whose read end is gone before the child starts
	PipeFull,	// a non-blocking pipe with room for a short write but not a block
	TerminalFull,	// a non-blocking pseudo-terminal whose output is full, so every write fails with EAGAIN
	FileAtOffset,	// a file that holds AT_OFFSET_HOLDS, open for reading and writing at AT_OFFSET, as 1<>file
};

// What Sink::AppendToFile holds before the child starts.
constexpr char APPENDED_TO[] = "keep\n";

// What Sink::FileAtOffset holds before the child starts, and where its
// descriptor stands in it: the picture must overwrite from there, and the
// rest, longer than the default picture, stay past it.
constexpr char AT_OFFSET_HOLDS[] =
    "kept before the offset\n"
    "overwritten: 0123456789 0123456789 0123456789 0123456789 0123456789\n"
    "overwritten: 0123456789 0123456789 0123456789 0123456789 0123456789\n"
    "overwritten: 0123456789 0123456789 0123456789 0123456789 0123456789\n"
    "kept past the picture's end\n";
constexpr std::size_t AT_OFFSET = 23;

// The width of a Sink::Terminal, and its height: every real terminal has
// a size, and a picture wider than this one must not be cut to it.
constexpr unsigned short TERMINAL_COLUMNS = 80, TERMINAL_LINES = 24;

// How the harness takes in what reaches a sink.  A Pipe and a Terminal
// must be read as they come; a File and a Socket may also be read at the
// end; the other sinks have nothing to read.  A Socket read at the end is
// still taken in as it comes, whichever stream is followed, so that the
// child never waits on a full one.
enum class Reading {
	AtTheEnd,	// a File's bytes once the child is gone, or a Socket's messages, each kept whole
	Keep,		// the first Stream::keep bytes; then the reader leaves, or the signal is sent
	Count,		// all of it, or Stream::lines lines, counted and not kept; from a Socket, write by write
};

struct Stream {
	Sink sink = Sink::File;
	Reading reading = Reading::AtTheEnd;
	std::size_t keep = 0;		// Reading::Keep: how much
	int then_signal = 0;		// Reading::Keep: sent to the child once kept; the rest is read too
	std::uint64_t lines = 0;	// Reading::Count: stop once this many have ended; 0, read to the end
	std::optional<long long> picture_of = {};	// the count whose picture every byte read, kept or not, before a signal or after it, is compared with
};

// A call of the child's that a seccomp filter fails with EIO.
enum class FailedCall {
	None,
	CloseOfStdout,		// its close of descriptor 1
	ShortWritesToStdout,	// its writes to descriptor 1 of less than a page
	BlockWritesToStdout,	// its writes to descriptor 1 of a page or more
	KiBLessOneToStdout,	// its writes to descriptor 1 one byte short of a whole number of KiB
	FirstLinesToStdout,	// its writes to descriptor 1 of less than FIRST_LINES bytes
};

// On a line-buffered stream the default picture goes out a line a write:
// its first two lines, of 18 and 11 bytes, are shorter than this, and the
// other four, of 26 to 29, are not.
constexpr unsigned FIRST_LINES = 20;

// The safety nets every child runs under unless its Command says otherwise.
// A child is judged by what it did; a net only keeps a faulty one from
// hanging the suite, filling the disk or taking the machine's memory.

// How long a child may take in all: far beyond the milliseconds that a
// sound program takes over any picture the tests draw whole.
constexpr int DEADLINE_SECONDS = 30;

// What a child may write into a file: far above any picture a test keeps
// (a few hundred bytes), far below the 21 GB of a runaway count, and small
// enough to print when it fails.
constexpr rlim_t FILE_SIZE_NET = 1 << 16;

// The address space a child may map.  The program maps about 2.5 MB, and
// one that held its picture in memory would reach this in half a second.
// Where the address space is not the program's own (see
// address_space_can_be_limited), another bound stands in for it.
constexpr rlim_t MEMORY_NET = rlim_t{512} << 20;

// A child that owes output and writes none for this long, while the harness
// reads it, is silent and is stopped: a sound program hands over its first
// block within milliseconds and every later one as soon as it is full.
constexpr int SILENCE_SECONDS = 10;

// How long a child may go on once its reader has left, or once it was sent
// a signal that must end it: a sound program dies at its next write, or at
// once.
constexpr int READER_GONE_SECONDS = 5;

// What a child may still write after such a signal: what its stream had
// buffered and what the pipe held.  More than this, and it drew on.  The
// pipe is not closed on it instead: a child woken in a write by the signal
// may find the pipe closed first, and die of SIGPIPE rather than of the
// signal it was sent.
constexpr std::uint64_t AFTER_SIGNAL_BYTES = 1 << 20;

// The longest write the harness takes from a Socket whole.  A sound
// program writes at most a stdio block at a time, a few kilobytes; a longer
// write is cut, and nets_held() says so.  A write longer than the socket's
// buffer (some 200 KB on Linux, 8 KiB on FreeBSD) fails in the child with
// EMSGSIZE, and nets_held() says that a Socket cannot carry it.
constexpr std::size_t MESSAGE_ROOM = 1 << 16;

// The shortest write that Reading::Count takes from a Socket before more
// comes: every stdio buffers at least this much and hands a long picture
// over in whole buffers, on a slow machine as on a fast one.
constexpr std::size_t MIN_BLOCK = 1024;

// How many line lengths Reading::Count keeps; the rest are only counted.
constexpr std::size_t LINES_KEPT = 64;

// What runs, under what, and where its descriptors go.
struct Command {
	std::string path = PLOUGHDRAW_BINARY;	// run under the emulator if cross-built
	std::vector<std::string> argv = {"ploughdraw"};
	std::vector<std::string> env;		// its whole environment: none but what the test gives it
	Input in = Input::DevNull;
	Stream out, err;			// descriptors 1 and 2
	std::vector<int> ignored;		// signals it starts with ignored; the others are at their default, and none is blocked
	FailedCall fails = FailedCall::None;
	std::optional<rlim_t> file_size;	// an RLIMIT_FSIZE the test judges; none: FILE_SIZE_NET, a net
	std::optional<rlim_t> soft_file_size;	// a soft RLIMIT_FSIZE below it, as ulimit -S -f leaves one
	rlim_t memory = MEMORY_NET;		// RLIMIT_AS, or what stands in for it
	rlim_t cpu_seconds = RLIM_INFINITY;	// RLIMIT_CPU: SIGXCPU when spent
	int deadline_seconds = DEADLINE_SECONDS;
	// Started by a small program of the suite's own, tests/peak.cpp, not
	// forked from this process, so that its peak resident size
	// (Outcome::max_rss_kb) is the program's own: a child's peak counts the
	// image it was forked from, and this process's is large, under an
	// emulator larger than the program, and grows from one child to the
	// next.  The child ends as the program ended; it takes no then_signal,
	// which would reach the program that started it.
	bool own_peak = false;
};

// Runs ploughdraw with these arguments, its standard output and error
// each into a File.
Command ploughdraw(const std::vector<std::string> &args);

// A descriptor the harness opened; closed when it goes.  No child inherits
// it: a child closes all but its three before the program runs.
struct Fd {
	int n = -1;

	Fd() = default;
	explicit Fd(int fd) : n(fd) {}
	Fd(Fd &&other) noexcept;
	Fd &operator=(Fd &&other) noexcept;
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	~Fd();
};

// A started child.  Until collect() has reaped it, its end kills the
// child's whole process group and reaps it, so a test that leaves early
// leaves nothing running.
struct Running {
	Command command;
	pid_t pid = -1;
	pid_t group = -1;		// its process group, which the harness kills
	std::string peak_file;		// Command::own_peak: where tests/peak.cpp tells the peak
	Fd in, out, err;		// the harness's ends of descriptors 0, 1 and 2, where it has them
	std::string harness_error;	// why the child could not be run as asked
	struct timespec started = {};

	Running() = default;
	Running(const Running &) = delete;
	Running &operator=(const Running &) = delete;
	~Running();
};

// Why the harness stopped a child, if it did.  Up to Differs, the verdict
// is the test's, through what the child's Seen holds; the others are
// safety nets.
enum class Stop {
	No,		// it ended by itself
	Done,		// the harness had all it reads of it
	ShortWrite,	// it wrote less than MIN_BLOCK into a Socket, and then more: see Seen::short_write
	Differs,	// what it wrote is not the picture its Stream expects: see Seen::picture
	Deadline,	// it was still running at its deadline
	Silence,	// it owed output and wrote none for SILENCE_SECONDS
	ReaderGone,	// it ran on for READER_GONE_SECONDS after losing its reader or being sent its signal
	WroteOn,	// it wrote more than AFTER_SIGNAL_BYTES after its signal
};

// What the harness saw of one of the child's descriptors.
struct Seen {
	std::string text;		// a File's bytes, or what Reading::Keep kept
	std::vector<std::string> messages;	// a Socket read at the end, one a write
	bool cut = false;		// a write was longer than MESSAGE_ROOM
	std::uint64_t bytes = 0;	// all that came, kept or not
	std::vector<std::uint64_t> lines;	// Reading::Count: the first LINES_KEPT lines' lengths
	std::uint64_t open_line = 0;	// Reading::Count: the bytes after the last line feed
	std::optional<std::size_t> short_write;	// Reading::Count: a write under MIN_BLOCK, with more after it
	std::uint64_t short_write_at = 0;	// and how many bytes came before it
	std::optional<PictureCheck> picture;	// every byte that came, against Stream::picture_of
};

struct Outcome {
	std::string harness_error;	// why the child could not be run as asked
	int status = -1;		// as wait(2) gives it
	Stop stop = Stop::No;
	std::string stopped;		// why the harness stopped it, in words
	Seen out, err;
	long max_rss_kb = 0;
};

// Starts the child that c describes, in a process group of its own, with
// descriptors 0, 1 and 2 and no others, neither the harness's nor those
// this process was started with.  What
// the harness cannot set up, here or in the child before the program runs,
// it records in child->harness_error; so it does a Command that would read
// nothing or says what cannot apply, and then runs no child: a Reading
// or a picture for a sink that is not read, a Pipe or a Terminal read at
// the end, a File followed, both streams followed, a keep, lines or a
// then_signal that the Reading has no use for, a keep of nothing, a signal
// that cannot be ignored, a soft file-size limit above the hard one.  A child still
// being set up at its deadline is killed, and that is the harness's
// failure too.
void start(const Command &c, Running *child);

// Follows the child's output as its Streams ask, waits for it, reads back
// what it left, and closes all that start() opened.
Outcome collect(Running *child);

// Lowers a limit, soft and hard, to these, and keeps any lower one that
// this process has: a hard limit can be lowered by anyone but raised only
// by root, and a lower soft one is what the user asked for.  Under
// ulimit -S -f 1024, so, a child's soft limit on its files is the lower of
// 1 MiB and its own: FILE_SIZE_NET for most.
bool lower_limit(int resource, rlim_t soft, rlim_t hard);

// Whether the child ran as asked and no safety net came down on it, but
// for the one stop the test judges itself.
testing::AssertionResult nets_held(const Command &c, const Outcome &o, Stop judged_here = Stop::No);

// How a child ends: an exit status, or death by a signal.
struct Ending {
	int code;	// the exit status, when sig is 0
	int sig;
};

constexpr Ending
exits(int code)
{
	return {code, 0};
}

constexpr Ending
dies_of(int sig)
{
	return {0, sig};
}

// Whether the child ended by itself, as e says.  One the harness stopped
// and killed did not: the SIGKILL it died of is the harness's.
testing::AssertionResult ended_as(const Outcome &o, Ending e);

// What run() judges of every child unless the test says otherwise, as
// atf-check does: all that came on its standard error, and how it ended.
// A test that judges one of them itself, or cannot know it, says so with
// BY_THE_TEST there.
struct Judged {
	std::optional<std::string> err = std::string();
	std::optional<Ending> ending = exits(0);
};

constexpr std::nullopt_t BY_THE_TEST = std::nullopt;

// Whether all that came on the child's standard error is expected.  Its
// sink must be one the harness reads at the end.
testing::AssertionResult err_was(const Command &c, const Outcome &o, const std::string &expected);

// Starts, collects, and expects the nets to have held, and then the
// standard error and the ending to be as j says.
Outcome run(const Command &c, const Judged &j = {});

// How a child with this wait status ended, in words.
std::string ended(int status);

// Why seccomp filters cannot make the child's calls fail here; empty where
// they can.
std::string why_calls_cannot_fail();

// Whether Command::memory bounds the program's address space.  It does not
// under AddressSanitizer, whose shadow alone reserves terabytes of address
// space, so there the sanitizer's own limit on resident memory holds the
// program to Command::memory instead.  Nor under qemu-user, which reserves
// the guest's whole 4 GiB address space as it starts, and ignores the
// guest's own address-space limits: there that 4 GiB is the bound.
bool address_space_can_be_limited();

#endif
