// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_CHILD_H
#define PLOUGHDRAW_TESTS_CHILD_H

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where a child's standard output goes.
enum class Out {
	Captured,	// a file, read back afterwards
	Prefix,		// a pipe read for Child::prefix bytes, then closed; or, with Child::signal, read on after sending it
	Counted,	// a pipe read to its end, counted but not kept
	FirstLine,	// as Messages, read up to the first line feed, counted but not kept, then stopped
	Messages,	// a socket that keeps the boundaries of the child's writes
	Terminal,	// a pseudo-terminal that passes bytes through unchanged, read as Prefix
	DevNull,
	DevFull,
	Closed,		// no descriptor 1 at all
	ReadOnly,	// a descriptor open for reading only
	NoReader,	// a pipe whose read end is gone, SIGPIPE at its default
	NoReaderSigpipeIgnored,
	FullNonBlockingPipe,	// room for one short write at the end, not a block
	FileSizeLimit,	// a file under a limit of FILE_SIZE_LIMIT bytes, SIGXFSZ at its default
	FileSizeLimitSigxfszIgnored,
};

// What Out::FileSizeLimit lets the child write into its file; two stdio
// blocks on most file systems, so that the limit falls on the boundary of a
// write.
constexpr std::size_t FILE_SIZE_LIMIT = 8192;

// What any other child may write into a file: far above any picture a test
// captures (a few hundred bytes), far below the 21 GB of a runaway count,
// and small enough to print when it fails.
constexpr rlim_t FILE_SIZE_CAP = 1 << 16;

// The address space a child may map.  The program maps about 2.5 MB of it,
// and a program that held its picture in memory would reach this in half a
// second and fail, instead of taking the machine's memory while its time
// runs.  Where the address space is not the program's own (see
// address_space_can_be_limited), another bound stands in for it.
constexpr rlim_t MEMORY_CAP = rlim_t{512} << 20;

// How long a child may take in all unless it says otherwise: a safety net
// for a hung child, far beyond the milliseconds that a sound program takes
// over any picture the tests draw whole, on any machine seen.  What a
// child is judged by is what it did, not how long it took.
constexpr int TIME_LIMIT_SECONDS = 30;

// A child that owes output and writes nothing for this long, while the
// harness reads its pipe, is silent: a sound program hands over its first
// block within milliseconds and every later one as soon as it is full.
// Such a child is stopped and the test fails then, rather than waiting for
// its deadline.
constexpr int SILENCE_SECONDS = 10;

// How long a child may go on once the reader of its pipe is gone, or once
// a signal that must end it was sent: a sound program dies at its next
// write, or at once, so one that ignores the broken pipe fails in seconds
// rather than drawing until its time is up.
constexpr int READER_GONE_SECONDS = 5;

// What a child may still write after a signal that must end it: what its
// stream had buffered and what the pipe held.  More than this, and it went
// on drawing.
constexpr std::uint64_t AFTER_SIGNAL_BYTES = 1 << 20;

// The shortest write that Out::FirstLine takes before the line has ended.
// Every stdio buffers at least this much, and hands a long line over in
// whole buffers, on a slow machine as on a fast one.
constexpr std::size_t MIN_BLOCK = 1024;

// A call of the child's that the harness makes fail with EIO.
enum class Fails {
	Nothing,
	Close,		// its close of descriptor 1
	ShortWrites,	// its writes to descriptor 1 of less than a page
};

struct Child {
	std::vector<std::string> argv = {"ploughdraw"};
	std::string path = PLOUGHDRAW_BINARY;
	std::vector<std::string> env;	// empty keeps the test's environment
	Out out = Out::Captured;
	std::size_t prefix = 0;		// Out::Prefix and Out::Terminal: how much to keep
	int signal = 0;			// Out::Prefix: sent once the prefix has come
	std::uint64_t longest_line = 0;	// Out::FirstLine: stop reading past this
	int err = -1;			// the child's stderr; -1 captures it
	Fails fails = Fails::Nothing;
	int seconds = TIME_LIMIT_SECONDS;	// how long it may take in all
	bool time_up_fails = true;	// false: the test judges Result::time_up itself
	rlim_t file_size = FILE_SIZE_CAP;	// the most it may write into a file
	rlim_t memory = MEMORY_CAP;	// the most memory it may take, in bytes
};

struct Result {
	std::string out;	// what a captured file, a prefix pipe or a terminal got
	std::string err;	// captured standard error
	std::vector<std::string> messages;	// what Out::Messages got, a write each
	std::uint64_t bytes = 0;	// all the output the harness saw, kept or not
	std::uint64_t line_length = 0;	// Out::FirstLine: the bytes before the line feed
	bool line_ended = false;	// and whether one came
	bool time_up = false;	// killed at its deadline
	int status = -1;	// as wait(2) gives it
	long max_rss_kb = 0;
};

// Starts the child with its output set up as asked, waits for it for at
// most its time limit and collects what it left.  Every child runs in its
// own process group under a file-size limit and a memory limit, and dumps
// no core, so that a runaway picture is stopped long before it fills a disk
// or the machine's memory.  What the harness itself saw go wrong (a child
// that could not be started, fell silent, outlived its deadline, or wrote
// too much) it reports here, once, with the bytes it had had by then.
Result run(const Child &child);

// Runs ploughdraw with the given arguments and output, all else default.
Result run(const std::vector<std::string> &args, Out out = Out::Captured);

// Whether Child::fails can be had on this system.
bool calls_can_fail();

// Whether Child::memory bounds the program's address space.  It does not
// under AddressSanitizer, whose shadow alone reserves terabytes of address
// space, so there the sanitizer's own limit on resident memory holds the
// program to MEMORY_CAP instead.  Nor under qemu-user, which reserves the
// guest's whole 4 GiB address space as it starts, and ignores the guest's
// own address-space limits: there that 4 GiB is the bound.
bool address_space_can_be_limited();

// The messages waiting on a socket that keeps message boundaries, up to its
// end or the first one not yet sent.
std::vector<std::string> messages_from(int fd);

bool exited_with(int status, int code);
// How a child with this wait status ended, in words.
std::string ended(int status);
bool killed_by(int status, int sig);

#endif
