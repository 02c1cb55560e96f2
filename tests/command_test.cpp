// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render.h"

extern char **environ;

namespace {

const char REFUSAL[] = "ploughdraw: ERROR!! Tractors must have at least four wheels!! FOOL!\n";
static_assert(sizeof REFUSAL - 1 == 68, "the refusal is 67 characters and a line feed");

// Where the child's standard output goes.
enum class Out {
	Captured,	// a file, read back afterwards
	Prefix,		// a pipe read for a given number of bytes, then closed
	DevNull,
	DevFull,
	Closed,		// no descriptor 1 at all
	NoReader,	// a pipe whose read end is gone, SIGPIPE at its default
	NoReaderSigpipeIgnored,
};

struct Result {
	std::string out;
	std::string err;
	int status = -1;
	long max_rss_kb = 0;
};

bool
exited_with(int status, int code)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool
killed_by(int status, int sig)
{
	return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// Reads up to limit bytes; the pipe may close earlier if the child exits.
std::string
read_prefix(int fd, std::size_t limit)
{
	std::string s;
	char buf[8192];
	while (s.size() < limit) {
		const ssize_t n = read(fd, buf, std::min(sizeof buf, limit - s.size()));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		s.append(buf, static_cast<std::size_t>(n));
	}
	return s;
}

// Waits for the child for at most ten seconds, so that a program that does
// not stop fails the test instead of hanging the suite.
int
wait_bounded(pid_t pid, long *max_rss_kb)
{
	const timespec tick = {0, 5 * 1000 * 1000};
	struct rusage usage {};
	int status = -1;

	for (int ticks = 0; wait4(pid, &status, WNOHANG, &usage) == 0; ticks++) {
		if (ticks == 2000) {
			kill(pid, SIGKILL);
			wait4(pid, &status, 0, &usage);
			ADD_FAILURE() << "ploughdraw did not end within ten seconds";
			break;
		}
		nanosleep(&tick, nullptr);
	}
	*max_rss_kb = usage.ru_maxrss;
	return status;
}

// Returns the descriptor to become the child's standard output, -1 for
// none; an Out::Prefix pipe also leaves its read end in *reader.
int
open_output(Out how, std::FILE *captured, int *reader)
{
	int p[2];

	switch (how) {
	case Out::Captured:
		return captured != nullptr ? fileno(captured) : -1;
	case Out::Prefix:
		if (pipe(p) != 0)
			return -1;
		*reader = p[0];
		return p[1];
	case Out::DevNull:
		return open("/dev/null", O_WRONLY);
	case Out::DevFull:
		return open("/dev/full", O_WRONLY);
	case Out::Closed:
		return -1;
	case Out::NoReader:
	case Out::NoReaderSigpipeIgnored:
		// The read end is closed before the child exists, so there is
		// never a reader to race with.
		if (pipe(p) != 0)
			return -1;
		close(p[0]);
		return p[1];
	}
	return -1;
}

// Runs ploughdraw with the given arguments and program name.  An empty env
// keeps the test's own environment; prefix is how much Out::Prefix reads.
Result
run(const std::vector<std::string> &args, Out how = Out::Captured,
    const std::string &argv0 = "ploughdraw",
    const std::vector<std::string> &env = {}, std::size_t prefix = 0)
{
	std::vector<std::string> argv_s = {argv0};
	argv_s.insert(argv_s.end(), args.begin(), args.end());
	std::vector<char *> argv, envp;
	for (std::string &s : argv_s)
		argv.push_back(s.data());
	argv.push_back(nullptr);
	std::vector<std::string> env_s = env;
	for (std::string &s : env_s)
		envp.push_back(s.data());
	envp.push_back(nullptr);

	Result res;
	std::FILE *err = std::tmpfile();
	std::FILE *captured = how == Out::Captured ? std::tmpfile() : nullptr;
	int reader = -1;
	const int out_fd = open_output(how, captured, &reader);
	if (err == nullptr || (how != Out::Closed && out_fd < 0)) {
		ADD_FAILURE() << "cannot set up the child's output: " << std::strerror(errno);
		return res;
	}

	const pid_t pid = fork();
	if (pid == 0) {
		if (out_fd >= 0)
			dup2(out_fd, STDOUT_FILENO);
		else
			close(STDOUT_FILENO);
		if (reader >= 0)
			close(reader);
		dup2(fileno(err), STDERR_FILENO);
		std::signal(SIGPIPE, how == Out::NoReaderSigpipeIgnored ? SIG_IGN : SIG_DFL);
		execve(PLOUGHDRAW_BINARY, argv.data(), env.empty() ? environ : envp.data());
		_exit(127);
	}
	if (captured == nullptr && out_fd >= 0)
		close(out_fd);
	if (pid < 0) {
		ADD_FAILURE() << "fork: " << std::strerror(errno);
		return res;
	}
	if (reader >= 0) {
		res.out = read_prefix(reader, prefix);
		close(reader);
	}
	res.status = wait_bounded(pid, &res.max_rss_kb);
	if (captured != nullptr) {
		res.out = read_all(captured);
		std::fclose(captured);
	}
	res.err = read_all(err);
	std::fclose(err);
	return res;
}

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
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(res.err, REFUSAL);
		EXPECT_TRUE(exited_with(res.status, EXIT_FAILURE)) << res.status;
	} else {
		EXPECT_EQ(res.out, render(c.wheels));
		EXPECT_EQ(res.err, "");
		EXPECT_TRUE(exited_with(res.status, EXIT_SUCCESS)) << res.status;
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::Values(
    Case{"none", {}, 7},
    Case{"seven", {"7"}, 7},
    Case{"four", {"4"}, 4},
    Case{"thirty", {"30"}, 30},
    Case{"leading_zeros", {"0010"}, 10},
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
    Case{"hex", {"0x10"}, REFUSED},
    Case{"non_ascii_first", {"\xc3\xa9" "9"}, REFUSED},
    Case{"no_break_space", {"\xc2\xa0" "9"}, REFUSED},
    Case{"second_cannot_rescue", {"3", "9"}, REFUSED},
    Case{"below_int_range", {"-2147483649"}, REFUSED},
    Case{"wraps_to_four_in_atoi", {"-4294967292"}, REFUSED},
    Case{"below_long_range", {"-99999999999999999999999"}, REFUSED},
    Case{"wraps_to_five_in_64_bits", {"-18446744073709551611"}, REFUSED},
    Case{"huge_negative", {"-" + std::string(100000, '9')}, REFUSED}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Counts at and past the top of the int range draw 2147483647 wheels, a
// picture of about 21 GB: read the start of it and close the pipe, which
// must end the program by SIGPIPE at once.  An int overflow in the run
// length, or a conversion that wraps, shows up as a short first line.
TEST(LargeCounts, SaturateAndStopWhenTheReaderLeaves)
{
	const std::size_t prefix = 1 << 16;
	const std::string expected = "         r" + std::string(prefix - 10, '-');

	const std::vector<std::string> args = {"2147483647", "2147483648",
	    "4294967300", "99999999999", "9223372036854775808",
	    "18446744073709551621",
	    std::string(100000, '9')};

	for (const std::string &arg : args) {
		SCOPED_TRACE(arg.substr(0, 30));
		const Result res = run({arg}, Out::Prefix, "ploughdraw", {}, prefix);

		EXPECT_EQ(res.out, expected);
		EXPECT_EQ(res.err, "");
		EXPECT_TRUE(killed_by(res.status, SIGPIPE)) << res.status;
	}
}

TEST(ProgramName, NeverChangesTheMessages)
{
	for (const char *argv0 : {"tractor", "/usr/local/games/farm", ""}) {
		SCOPED_TRACE(argv0);
		const Result refused = run({"2"}, Out::Captured, argv0);
		EXPECT_EQ(refused.err, REFUSAL);

		if (access("/dev/full", W_OK) == 0) {
			const Result failed = run({}, Out::DevFull, argv0);
			EXPECT_EQ(failed.err, std::string("ploughdraw: write error: ") + std::strerror(ENOSPC) + "\n");
		}
		const Result drawn = run({"9"}, Out::Captured, argv0);
		EXPECT_EQ(drawn.out, render(9));
	}
}

TEST(Environment, ChangesNothing)
{
	const Result plain = run({"6"}, Out::Captured, "ploughdraw", {"PATH=/nonexistent"});
	const Result foreign = run({"6"}, Out::Captured, "ploughdraw",
	    {"LC_ALL=de_DE.UTF-8", "LANG=tr_TR.UTF-8", "COLUMNS=10", "POSIXLY_CORRECT=1"});

	EXPECT_EQ(plain.out, render(6));
	EXPECT_EQ(foreign.out, plain.out);
	EXPECT_EQ(foreign.err, "");
	EXPECT_TRUE(exited_with(foreign.status, EXIT_SUCCESS));
}

struct Failure {
	const char *name;
	Out out;
	std::vector<std::string> args;
	int error;
};

void
PrintTo(const Failure &f, std::ostream *os)
{
	*os << f.name;
}

class FailedWrite : public testing::TestWithParam<Failure> {};

TEST_P(FailedWrite, IsReportedAndFails)
{
	const Failure &f = GetParam();
	if (f.out == Out::DevFull && access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full here";
	const Result res = run(f.args, f.out);

	EXPECT_EQ(res.err, std::string("ploughdraw: write error: ") + std::strerror(f.error) + "\n");
	EXPECT_TRUE(exited_with(res.status, EXIT_FAILURE)) << res.status;
}

INSTANTIATE_TEST_SUITE_P(Table, FailedWrite, testing::Values(
    Failure{"full_device", Out::DevFull, {}, ENOSPC},
    Failure{"full_device_mid_picture", Out::DevFull, {"100000"}, ENOSPC},
    Failure{"closed_output", Out::Closed, {}, EBADF},
    Failure{"closed_output_mid_picture", Out::Closed, {"100000"}, EBADF},
    Failure{"reader_gone_sigpipe_ignored", Out::NoReaderSigpipeIgnored, {}, EPIPE}),
    [](const testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

// Even a picture of about 21 GB must stop at its first write, not be drawn
// into a pipe that nobody reads; the bounded wait fails the test otherwise.
TEST(BrokenOutput, ReaderGoneEndsTheProgramBySigpipe)
{
	for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"2147483647"}}) {
		SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
		const Result res = run(args, Out::NoReader);

		EXPECT_TRUE(killed_by(res.status, SIGPIPE)) << res.status;
		EXPECT_EQ(res.err, "");
	}
}

// A refusal writes nothing to standard output, so a broken one must not add
// a second message to the first.
TEST(BrokenOutput, RefusalWithBrokenOutputGivesOnlyTheRefusal)
{
	for (const Out out : {Out::DevFull, Out::Closed, Out::NoReader}) {
		if (out == Out::DevFull && access("/dev/full", W_OK) != 0)
			continue;
		const Result res = run({"1"}, out);

		EXPECT_EQ(res.err, REFUSAL);
		EXPECT_TRUE(exited_with(res.status, EXIT_FAILURE)) << res.status;
	}
}

// The picture streams out as it is drawn: a 100 MB picture must not cost
// more memory than the default one.
TEST(Memory, StaysFlatAsThePictureGrows)
{
	const Result small = run({}, Out::DevNull);
	const Result large = run({"10000000"}, Out::DevNull);

	ASSERT_TRUE(exited_with(small.status, EXIT_SUCCESS));
	ASSERT_TRUE(exited_with(large.status, EXIT_SUCCESS));
	EXPECT_GT(small.max_rss_kb, 0);
	EXPECT_LT(large.max_rss_kb - small.max_rss_kb, 1024) << "kB";
}

}
