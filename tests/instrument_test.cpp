// SPDX-License-Identifier: BSD-2-Clause

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "child.h"
#include "expected.h"
#include "table.h"

// The suite's own instrument: what it expects, and the verdicts that
// compare the program with it.  Each is fed what a faulty program would
// give it and must say so; a verdict that passed everything would leave
// every test of the program green.

namespace {

// The refusal is part of the suite, not something a run hands it.
static_assert(std::string_view(REFUSAL) ==
    "ploughdraw: ERROR!! Tractors must have at least four wheels!! FOOL!\n");

// Hands the bytes to the check in reads of n, the last one shorter.
void
feed(PictureCheck *check, const std::string &bytes, std::size_t n)
{
	for (std::size_t at = 0; at < bytes.size(); at += n)
		check->take(bytes.data() + at, std::min(n, bytes.size() - at));
}

// How a read may cut a picture: a byte at a time, at odd places, at a
// page, at the comparison's block and past it, and in one read.
const std::size_t READS[] = {1, 7, 4096, 8192, 65536, SIZE_MAX};

// Where each piece of the picture of a count starts, and how long it is.
struct Span {
	std::uint64_t at, size;
};

std::vector<Span>
spans(long long wheels)
{
	std::vector<Span> s;
	std::uint64_t at = 0;
	for (const Piece &p : pieces(wheels)) {
		const std::uint64_t size = p.text.size() * p.times;
		if (size > 0)
			s.push_back({at, size});
		at += size;
	}
	return s;
}

// A wrong byte anywhere is found, where it is: in each run and each fixed
// piece, at its start, its middle and its end, on every line, the last
// too, far past the first block of the 5000-wheel picture, whether it is
// another character or the same with its high bit set, and however the
// reads cut the picture.
TEST(PictureCheck, FindsEveryWrongByte)
{
	for (const long long wheels : {4LL, 5000LL}) {
		const std::string right = picture(wheels);
		for (const Span &piece : spans(wheels)) {
			for (const std::uint64_t at : {piece.at, piece.at + piece.size / 2, piece.at + piece.size - 1}) {
				const char c = right[at];
				for (const char wrong : {c == 'x' ? 'y' : 'x', static_cast<char>(c | 0x80)}) {
					std::string bytes = right;
					bytes[at] = wrong;
					for (const std::size_t n : READS) {
						SCOPED_TRACE(std::to_string(wheels) + " wheels, byte " + std::to_string(at) +
						    " made " + excerpt(std::string(1, wrong), 0) + ", reads of " + std::to_string(n));
						PictureCheck check(wheels);
						feed(&check, bytes, n);
						ASSERT_EQ(check.first_difference(), at);
						ASSERT_FALSE(check.whole());
						ASSERT_FALSE(check.prefix());
						ASSERT_EQ(check.bytes(), bytes.size());
					}
				}
			}
		}
	}
}

// The picture whole is whole, and every start of it a prefix; one that
// stops short is not whole, one with anything after it neither whole nor
// a prefix, and nothing at all is a prefix only where the test says so.
TEST(PictureCheck, JudgesWhereThePictureEnds)
{
	for (const long long wheels : {4LL, 5000LL}) {
		const std::string right = picture(wheels);
		for (const std::size_t n : READS) {
			SCOPED_TRACE(std::to_string(wheels) + " wheels, reads of " + std::to_string(n));
			PictureCheck whole(wheels);
			feed(&whole, right, n);
			EXPECT_TRUE(whole.whole());
			EXPECT_TRUE(whole.prefix());

			std::vector<std::size_t> cuts = {1, right.size() - 1};
			for (const Span &piece : spans(wheels))
				cuts.insert(cuts.end(), {static_cast<std::size_t>(piece.at), static_cast<std::size_t>(piece.at + 1)});
			for (const std::size_t cut : cuts) {
				if (cut == 0)
					continue;
				PictureCheck part(wheels);
				feed(&part, right.substr(0, cut), n);
				EXPECT_FALSE(part.whole()) << cut << " bytes";
				EXPECT_TRUE(part.prefix()) << cut << " bytes";
			}

			for (const std::string &more : {std::string("x"), std::string("\n"), std::string(1, '\0'), right}) {
				for (const bool apart : {false, true}) {
					PictureCheck longer(wheels);
					if (apart) {
						feed(&longer, right, n);
						feed(&longer, more, n);
					} else {
						feed(&longer, right + more, n);
					}
					EXPECT_EQ(longer.first_difference(), right.size()) << excerpt(more, 0);
					EXPECT_FALSE(longer.whole()) << excerpt(more, 0);
					EXPECT_FALSE(longer.prefix()) << excerpt(more, 0);
				}
			}
		}
	}
	PictureCheck nothing(7);
	EXPECT_FALSE(nothing.whole());
	EXPECT_FALSE(nothing.prefix());
	EXPECT_TRUE(nothing.prefix(PictureCheck::Empty::Passes));
}

// Texts are the same only when they are, byte for byte and to the end.
TEST(SameText, TellsTextsApart)
{
	const std::string long_text = picture(5000);
	std::string high = long_text;
	high[9000] = static_cast<char>(high[9000] | 0x80);
	std::string late = long_text;
	late[9000] = 'x';
	const std::string refusal = REFUSAL;
	const std::vector<std::pair<std::string, std::string>> differ = {
		{refusal.substr(0, refusal.size() - 1), refusal},
		{refusal, refusal.substr(0, refusal.size() - 1)},
		{refusal + refusal, refusal},
		{"", refusal},
		{refusal, ""},
		{long_text.substr(0, 9000), long_text},
		{long_text + "x", long_text},
		{high, long_text},
		{late, long_text},
		{std::string(1, '\0'), ""},
	};
	for (const auto &[got, expected] : differ)
		EXPECT_FALSE(same_text(got, expected)) << excerpt(got, 0) << " against " << excerpt(expected, 0);
	EXPECT_TRUE(same_text(long_text, picture(5000)));
	EXPECT_TRUE(same_text("", ""));
}

// The wait status of a process that ended as e says.
int
status_of(Ending e)
{
	const pid_t pid = fork();
	if (pid == 0) {
		if (e.sig != 0) {
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);
			if (e.sig != SIGKILL)
				signal(e.sig, SIG_DFL);
			raise(e.sig);
		}
		_exit(e.code);
	}
	int status = -1;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	return status;
}

// An ending is what it is and no other: not another status, not a signal
// for a status or a status for a signal, not a shell's 128 and more for a
// signal, and not a kill that the harness made.
TEST(EndedAs, TellsEndingsApart)
{
	const std::vector<Ending> endings = {exits(0), exits(1), exits(2), exits(128 + SIGTERM), dies_of(SIGTERM),
	    dies_of(SIGPIPE), dies_of(SIGKILL)};
	for (const Ending real : endings) {
		Outcome o;
		o.status = status_of(real);
		for (const Ending expected : endings) {
			const bool same = real.code == expected.code && real.sig == expected.sig;
			EXPECT_EQ(static_cast<bool>(ended_as(o, expected)), same) << ended(o.status) << " against " <<
			    (expected.sig != 0 ? "signal " : "exit ") << (expected.sig != 0 ? expected.sig : expected.code);
		}
	}
	for (const Stop stop : {Stop::Done, Stop::Differs, Stop::Deadline}) {
		Outcome o;
		o.status = status_of(dies_of(SIGKILL));
		o.stop = stop;
		EXPECT_FALSE(ended_as(o, dies_of(SIGKILL))) << "a child the harness stopped";
	}
}

// A child of the shell's, which gets the arguments after the script as
// $1 and on.
Command
shell(const std::string &script, const std::vector<std::string> &args = {})
{
	Command c;
	c.path = "/bin/sh";
	c.argv = {"sh", "-c", script, "sh"};
	c.argv.insert(c.argv.end(), args.begin(), args.end());
	return c;
}

// The start of the 2147483647-wheel picture, MIN_BLOCK bytes of it.
std::string
top_start()
{
	return "         r" + std::string(MIN_BLOCK - 10, '-');
}

// Every byte that comes after the signal is compared with the picture too,
// as every byte before it is.
TEST(Harness, ComparesWhatComesAfterASignal)
{
	const std::string script = "trap 'printf %s \"$2\"; trap - TERM; kill -TERM $$' TERM; printf %s \"$1\"; "
	    "while :; do sleep 1 >/dev/null 2>&1 & wait $!; done";
	for (const char *after : {"x", "-\n", "-----"}) {
		SCOPED_TRACE(excerpt(after, 0));
		Command c = shell(script, {top_start(), after});
		c.out = {Sink::Pipe, Reading::Keep, MIN_BLOCK, SIGTERM};
		c.out.picture_of = INT_MAX;
		Running child;
		start(c, &child);
		const Outcome res = collect(&child);

		ASSERT_TRUE(nets_held(c, res));
		EXPECT_TRUE(same_text(res.out.text, top_start()));
		EXPECT_EQ(res.out.bytes, MIN_BLOCK + std::string(after).size());
		if (std::string(after) == "-----") {
			EXPECT_TRUE(res.out.picture->prefix());
			EXPECT_TRUE(ended_as(res, dies_of(SIGTERM)));
		} else {
			EXPECT_EQ(res.out.picture->first_difference(), MIN_BLOCK + std::string(after).find_first_not_of('-'));
			EXPECT_FALSE(res.out.picture->prefix());
		}
	}
}

// However the harness takes what the child writes in, every byte is
// compared, and a wrong one in a later write, far past the first block,
// leaves the picture and stops the child where it is followed; and a stop
// of the harness's is not how the child ended.
TEST(Harness, ComparesEveryByteHoweverItReads)
{
	const long long wheels = 5000;
	std::string wrong = picture(wheels);
	const std::size_t at = 40000;
	wrong[at] = 'x';
	const std::vector<Stream> streams = {
		{Sink::File},
		{Sink::Socket},
		{Sink::Pipe, Reading::Count},
		{Sink::Socket, Reading::Count},
		{Sink::Pipe, Reading::Keep, 1 << 16},
		{Sink::Terminal, Reading::Keep, 1 << 16},
	};
	for (Stream s : streams) {
		SCOPED_TRACE("sink " + std::to_string(static_cast<int>(s.sink)) + ", reading " +
		    std::to_string(static_cast<int>(s.reading)));
		// A write a stdio block long, which a Socket takes whole on any
		// system.
		std::vector<std::string> writes;
		for (std::size_t from = 0; from < wrong.size(); from += 4096)
			writes.push_back(wrong.substr(from, 4096));
		// Where the harness follows the child, it would wait on: the
		// harness must stop it, and kill it, which is no ending of its own.
		const bool followed = s.reading != Reading::AtTheEnd;
		Command c = shell(std::string("for part; do printf %s \"$part\"; done") +
		    (followed ? "; while :; do sleep 1 >/dev/null 2>&1 & wait $!; done" : ""), writes);
		s.picture_of = wheels;
		c.out = s;
		Running child;
		start(c, &child);
		const Outcome res = collect(&child);

		ASSERT_TRUE(nets_held(c, res));
		EXPECT_EQ(res.out.picture->bytes(), res.out.bytes);
		EXPECT_EQ(res.out.picture->first_difference(), at);
		EXPECT_FALSE(res.out.picture->whole());
		if (followed) {
			EXPECT_EQ(res.stop, Stop::Differs);
			EXPECT_TRUE(WIFSIGNALED(res.status) && WTERMSIG(res.status) == SIGKILL) << ended(res.status);
			EXPECT_FALSE(ended_as(res, dies_of(SIGKILL)));
		}
	}
}

// What run() judges unless the test says otherwise: a word on standard
// error, or an ending of another kind, fails a child that drew its
// picture.
TEST(Harness, JudgesStandardErrorAndTheEnding)
{
	const std::string seven = picture(7);
	Command drawn = shell("printf %s \"$1\"", {seven});
	EXPECT_TRUE(same_text(run(drawn).out.text, seven));

	Command noted = shell("printf %s \"$1\"; echo note >&2", {seven});
	EXPECT_NONFATAL_FAILURE(run(noted), "on standard error");
	noted.err = {Sink::Socket};
	EXPECT_NONFATAL_FAILURE(run(noted), "on standard error");
	run(noted, {"note\n", exits(0)});

	Command failed = shell("printf %s \"$1\"; exit 3", {seven});
	EXPECT_NONFATAL_FAILURE(run(failed), "exited with 3");
	run(failed, {"", exits(3)});

	// A refusal that is one character off is not the refusal.
	const std::string refusal = REFUSAL;
	Command refused = shell("printf %s \"$1\" >&2; exit 1", {refusal.substr(0, 65) + refusal.substr(66)});
	EXPECT_NONFATAL_FAILURE(run(refused, {REFUSAL, exits(1)}), "on standard error");

	// Standard error where the harness cannot read it all is not judged
	// as empty by default.
	noted.err = {Sink::DevNull};
	EXPECT_NONFATAL_FAILURE(run(noted), "cannot be judged");
	run(noted, {BY_THE_TEST, exits(0)});
}

// A Socket read at the end is taken in while the other stream is
// followed, so that a child writing more than the socket holds never
// waits on the harness.
TEST(Harness, DrainsASocketWhileFollowingTheOtherStream)
{
	const std::uint64_t much = 3 << 20;
	Command c = shell("i=0; while [ $i -lt 3072 ]; do printf %s \"$1\"; i=$((i + 1)); done >&2; printf %s \"$2\"",
	    {std::string(1024, 'z'), picture(7)});
	c.out = {Sink::Pipe, Reading::Count};
	c.out.picture_of = 7;
	c.err = {Sink::Socket};
	const Outcome res = run(c, {BY_THE_TEST, exits(0)});

	EXPECT_TRUE(res.out.picture->whole());
	EXPECT_EQ(res.err.bytes, much);
	EXPECT_EQ(res.err.messages.size(), much / 1024);
}

#ifdef __linux__
// A peak measured for the program alone is the child's, a shell that holds
// 8 MiB, and does not count this process's image, which here is made
// larger on purpose.  Linux keeps a process's peak exactly, where FreeBSD
// samples it, and the memory test measures it only on Linux, under
// AddressSanitizer or an emulator.
TEST(Harness, MeasuresAPeakOfTheProgramsOwn)
{
	const long held_kb = 8 << 10;
	std::vector<char> large(64 << 20, 'x');
	Command c = shell("x=$(dd if=/dev/zero bs=1024 count=\"$1\" 2> /dev/null | tr '\\0' x); : \"${#x}\"",
	    {std::to_string(held_kb), std::string(1, large[large.size() / 2])});
	c.own_peak = true;
	const Outcome own = run(c);
	EXPECT_GT(own.max_rss_kb, held_kb) << "kB: less than the child held";
	EXPECT_LT(own.max_rss_kb, 4 * held_kb) << "kB: more than a shell that holds it takes";

	c.own_peak = false;
	const Outcome forked = run(c);
	EXPECT_GT(forked.max_rss_kb, static_cast<long>(large.size() >> 10)) <<
	    "kB: less than the image of this process, which a forked child's peak counts";
}
#endif

struct Misuse {
	const char *name;
	Command command;
};

void
PrintTo(const Misuse &m, std::ostream *os)
{
	*os << m.name;
}

Command
with_out(const Stream &s)
{
	Command c = ploughdraw({});
	c.out = s;
	return c;
}

Command
picture_into(Sink s)
{
	Stream out = {s};
	out.picture_of = 7;
	return with_out(out);
}

Command
ignoring(int sig)
{
	Command c = ploughdraw({});
	c.ignored = {sig};
	return c;
}

Command
own_peak(Command c)
{
	c.own_peak = true;
	return c;
}

class Refused : public testing::TestWithParam<Misuse> {};

// A setting that would read nothing, or that cannot apply, is the
// harness's failure, and no child runs.
TEST_P(Refused, AsTheHarnesssOwnFailure)
{
	const Command &c = GetParam().command;
	Running child;
	start(c, &child);
	const Outcome res = collect(&child);

	EXPECT_FALSE(res.harness_error.empty());
	EXPECT_FALSE(nets_held(c, res));
	EXPECT_EQ(res.status, -1) << "a child ran";
}

Command
soft_above_hard()
{
	Command c = ploughdraw({});
	c.file_size = 4096;
	c.soft_file_size = 8192;
	return c;
}

Command
both_followed()
{
	Command c = with_out({Sink::Pipe, Reading::Count});
	c.err = {Sink::Pipe, Reading::Count};
	return c;
}

INSTANTIATE_TEST_SUITE_P(Table, Refused, testing::Values(
    Misuse{"picture_into_dev_null", picture_into(Sink::DevNull)},
    Misuse{"picture_into_dev_full", picture_into(Sink::DevFull)},
    Misuse{"picture_into_nothing", picture_into(Sink::Closed)},
    Misuse{"picture_into_read_only", picture_into(Sink::ReadOnly)},
    Misuse{"picture_into_no_reader", picture_into(Sink::PipeNoReader)},
    Misuse{"picture_into_full_pipe", picture_into(Sink::PipeFull)},
    Misuse{"pipe_at_the_end", with_out({Sink::Pipe})},
    Misuse{"terminal_at_the_end", with_out({Sink::Terminal})},
    Misuse{"file_followed", with_out({Sink::File, Reading::Count})},
    Misuse{"keep_nothing", with_out({Sink::Pipe, Reading::Keep, 0})},
    Misuse{"keep_from_a_file", with_out({Sink::File, Reading::AtTheEnd, 100})},
    Misuse{"keep_counted", with_out({Sink::Pipe, Reading::Count, 100})},
    Misuse{"signal_without_keep", with_out({Sink::Pipe, Reading::Count, 0, SIGTERM})},
    Misuse{"lines_without_count", with_out({Sink::Pipe, Reading::Keep, 100, 0, 1})},
    Misuse{"both_followed", both_followed()},
    Misuse{"ignore_sigkill", ignoring(SIGKILL)},
    Misuse{"ignore_sigstop", ignoring(SIGSTOP)},
    Misuse{"ignore_no_signal", ignoring(0)},
    Misuse{"ignore_past_the_last", ignoring(std::max(NSIG, SIGRTMAX + 1))},
    Misuse{"soft_above_hard", soft_above_hard()},
    Misuse{"own_peak_signal", own_peak(with_out({Sink::Pipe, Reading::Keep, 100, SIGTERM}))}),
    row_name<Misuse>);

}
