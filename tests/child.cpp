// SPDX-License-Identifier: BSD-2-Clause

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "expected.h"
#include "scratch.h"

namespace {

// What a cross-built program runs under, with the options before its own
// argv[0] and path; empty for a native build.
const std::vector<std::string> EMULATOR = {PLOUGHDRAW_EMULATOR};

// The child's status when the harness could not set it up; it says why on
// a pipe of its own, so the status is only a fallback.
constexpr int SETUP_FAILED = 125;

// Whether this build has AddressSanitizer, which g++ says with a macro and
// clang++ through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PLOUGHDRAW_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLOUGHDRAW_ASAN
#endif
#endif
#ifdef PLOUGHDRAW_ASAN
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

std::string
error_text(const std::string &what)
{
	return what + ": " + std::strerror(errno);
}

bool
open_pipe(Fd *read_end, Fd *write_end)
{
	int p[2];
	if (pipe(p) != 0)
		return false;
	*read_end = Fd(p[0]);
	*write_end = Fd(p[1]);
	return true;
}

// Linux keeps a pipe as a ring of whole pages and puts a page-sized write
// in a page of its own, while a shorter one may join the last page if it
// fits there.  So: fill every page, free one, and fill half of it.  A
// stdio block, which for a pipe is a page, then finds no room, but a short
// flush at the end of a picture still goes through, which leaves the
// stream's error flag as the only trace of the blocks that were lost.
bool
fill_but_half_a_page(int w, int r)
{
	const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	const std::vector<char> zeros(page);
	std::vector<char> sink(page);

	if (fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK) != 0)
		return false;
	while (write(w, zeros.data(), page) > 0)
		continue;
	return errno == EAGAIN &&
	    read(r, sink.data(), page) == static_cast<ssize_t>(page) &&
	    write(w, zeros.data(), page / 2) == static_cast<ssize_t>(page / 2);
}

// A pseudo-terminal, whose other side the harness reads, that hands the
// program's bytes over as they are: without OPOST, a line feed stays one.
bool
open_terminal(Fd *ours, Fd *childs)
{
	struct termios t;
	struct winsize size = {};

	*ours = Fd(posix_openpt(O_RDWR | O_NOCTTY));
	if (ours->n < 0 || grantpt(ours->n) != 0 || unlockpt(ours->n) != 0)
		return false;
	const char *const name = ptsname(ours->n);
	if (name == nullptr)
		return false;
	*childs = Fd(open(name, O_RDWR | O_NOCTTY));
	if (childs->n < 0 || tcgetattr(childs->n, &t) != 0)
		return false;
	t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
	size.ws_col = TERMINAL_COLUMNS;
	size.ws_row = TERMINAL_LINES;
	return tcsetattr(childs->n, TCSANOW, &t) == 0 && ioctl(childs->n, TIOCSWINSZ, &size) == 0;
}

// Writes into a non-blocking descriptor until it takes no more.  A
// terminal moves what it holds on to its other side a little later, which
// may make room again, so it is filled until a pause leaves it full.
bool
fill(int fd)
{
	const std::vector<char> zeros(4096);
	const timespec pause = {0, 20 * 1000 * 1000};
	bool took = true;

	if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
		return false;
	while (took) {
		took = false;
		for (std::size_t chunk = zeros.size(); chunk > 0; chunk /= 2) {
			while (write(fd, zeros.data(), chunk) > 0)
				took = true;
			if (errno != EAGAIN)
				return false;
		}
		nanosleep(&pause, nullptr);
	}
	return true;
}

// A scratch file that holds text, and the child's descriptor of it, which
// shares the harness's offset and flags: after text, or at the file's end
// for appending.
std::string
open_file(const std::string &text, int flags, Fd *childs, Fd *ours)
{
	*ours = Fd(scratch_fd());
	if (ours->n < 0)
		return error_text("cannot make a scratch file in " + scratch_dir());
	if (write(ours->n, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
	    fcntl(ours->n, F_SETFL, fcntl(ours->n, F_GETFL) | flags) != 0)
		return error_text("cannot write a scratch file");
	*childs = Fd(dup(ours->n));
	return childs->n >= 0 ? "" : error_text("dup");
}

std::string
open_file_at_offset(Fd *childs, Fd *ours)
{
	const std::string why = open_file(AT_OFFSET_HOLDS, 0, childs, ours);
	if (!why.empty())
		return why;
	return lseek(childs->n, AT_OFFSET, SEEK_SET) == static_cast<off_t>(AT_OFFSET) ? "" : error_text("lseek");
}

// Sets up a sink: the child's end, which it gets as its descriptor, and
// the harness's, which it reads or keeps open.  Empty, or why it failed.
std::string
open_sink(Sink s, Fd *childs, Fd *ours)
{
	switch (s) {
	case Sink::File:
		return open_file("", 0, childs, ours);
	case Sink::AppendToFile:
		return open_file(APPENDED_TO, O_APPEND, childs, ours);
	case Sink::Pipe:
		return open_pipe(ours, childs) ? "" : error_text("pipe");
	case Sink::Socket: {
		int sv[2];
		if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
			return error_text("socketpair");
		*ours = Fd(sv[0]);
		*childs = Fd(sv[1]);
		return "";
	}
	case Sink::Terminal:
		return open_terminal(ours, childs) ? "" : error_text("cannot open a pseudo-terminal");
	case Sink::DevNull:
		*childs = Fd(open("/dev/null", O_WRONLY));
		return childs->n >= 0 ? "" : error_text("/dev/null");
	case Sink::DevFull:
		*childs = Fd(open("/dev/full", O_WRONLY));
		return childs->n >= 0 ? "" : error_text("/dev/full");
	case Sink::ReadOnly:
		*childs = Fd(open("/dev/null", O_RDONLY));
		return childs->n >= 0 ? "" : error_text("/dev/null");
	case Sink::Closed:
		return "";
	case Sink::PipeNoReader: {
		// The read end is gone before the child exists, so there is
		// never a reader to race with.
		Fd reader;
		return open_pipe(&reader, childs) ? "" : error_text("pipe");
	}
	case Sink::PipeFull:
		if (!open_pipe(ours, childs))
			return error_text("pipe");
		return fill_but_half_a_page(childs->n, ours->n) ? "" : error_text("cannot fill a pipe");
	case Sink::TerminalFull:
		if (!open_terminal(ours, childs))
			return error_text("cannot open a pseudo-terminal");
		return fill(childs->n) ? "" : error_text("cannot fill a pseudo-terminal");
	case Sink::FileAtOffset:
		return open_file_at_offset(childs, ours);
	}
	return "no such sink";
}

std::string
open_input(Input in, Fd *childs, Fd *ours)
{
	switch (in) {
	case Input::DevNull:
		*childs = Fd(open("/dev/null", O_RDONLY));
		break;
	case Input::Closed:
		return "";
	case Input::Directory:
		*childs = Fd(open(scratch_dir().c_str(), O_RDONLY));
		break;
	case Input::WriteOnly:
		*childs = Fd(open("/dev/null", O_WRONLY));
		break;
	case Input::Number: {
		const std::string why = open_file(NUMBER_IN_INPUT, 0, childs, ours);
		*ours = Fd();
		if (!why.empty() || lseek(childs->n, 0, SEEK_SET) != 0)
			return why.empty() ? error_text("lseek") : why;
		break;
	}
	case Input::Terminal: {
		// The harness keeps its side open until the child is gone, so
		// that the terminal is never hung up on the child.
		const ssize_t typed = static_cast<ssize_t>(sizeof NUMBER_IN_INPUT - 1);
		if (!open_terminal(ours, childs))
			return error_text("cannot open a pseudo-terminal");
		if (write(ours->n, NUMBER_IN_INPUT, sizeof NUMBER_IN_INPUT - 1) != typed)
			return error_text("cannot type on a pseudo-terminal");
		break;
	}
	}
	return childs->n >= 0 ? "" : error_text("cannot open the child's standard input");
}

// Why a Stream cannot be read as it asks; empty if it can.  Nothing is
// left to a default that would read nothing and pass, and no setting that
// cannot apply is dropped without a word.
std::string
unreadable(const char *name, const Stream &s)
{
	const bool file = s.sink == Sink::File || s.sink == Sink::AppendToFile || s.sink == Sink::FileAtOffset;
	const bool readable = file || s.sink == Sink::Pipe || s.sink == Sink::Socket || s.sink == Sink::Terminal;
	const bool followed = s.reading != Reading::AtTheEnd;

	if (followed && !readable)
		return std::string(name) + ": only a File, a Pipe, a Socket or a Terminal can be read";
	if (!followed && (s.sink == Sink::Pipe || s.sink == Sink::Terminal))
		return std::string(name) + ": a Pipe or a Terminal must be read as it comes, not at the end";
	if (followed && file)
		return std::string(name) + ": a File is read at the end";
	if (s.picture_of && !readable)
		return std::string(name) + ": a picture is compared only with what the harness reads";
	if (s.reading == Reading::Keep && s.keep == 0)
		return std::string(name) + ": Reading::Keep with nothing to keep";
	if (s.keep != 0 && s.reading != Reading::Keep)
		return std::string(name) + ": only Reading::Keep keeps some bytes";
	if (s.lines != 0 && s.reading != Reading::Count)
		return std::string(name) + ": only Reading::Count stops after some lines";
	if (s.then_signal != 0 && s.reading != Reading::Keep)
		return std::string(name) + ": a signal is sent only once Reading::Keep has kept";
	return "";
}

timespec
now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t;
}

timespec
after(const timespec &from, int seconds)
{
	timespec t = from;
	t.tv_sec += seconds;
	return t;
}

timespec
earlier(const timespec &a, const timespec &b)
{
	return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec) ? a : b;
}

int
ms_left(const timespec &deadline)
{
	const timespec t = now();
	const long long ms = (deadline.tv_sec - t.tv_sec) * 1000LL + (deadline.tv_nsec - t.tv_nsec) / 1000000;
	return static_cast<int>(std::clamp(ms, 0LL, 1000000LL));
}

std::string
in_seconds(int n)
{
	return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

// Where every read of a child's output goes.  It is made before any child
// is forked, because a child's peak resident size counts what this process
// held when it forked, and the memory test compares those sizes where it
// cannot limit the address space; a buffer made and freed for each child
// would stay resident under AddressSanitizer, which holds freed memory
// back, and add a megabyte to every child after the first.
std::vector<char> read_buffer(1 << 20);

// Whether a Socket whose read gave 0 has come to its end: a zero-length
// write reads as 0 too, and it is the end only once the child's side is
// closed and nothing is queued behind it.
bool
socket_ended(int fd)
{
	pollfd p = {fd, POLLIN, 0};
	int queued = 0;
	return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0 && ioctl(fd, FIONREAD, &queued) == 0 &&
	    queued == 0;
}

// A Socket read at the end, taken in while another stream is followed.
struct Drained {
	int fd = -1;
	Seen *seen = nullptr;
	bool ended = false;
};

bool read_messages(int fd, Seen *seen);

// Takes what the child has sent, waiting for it until the deadline: the
// bytes read, or -1 at the end, on an error, or, with errno ETIMEDOUT,
// once time is up.  From a Socket it takes one write, which may be of no
// bytes, and says when the write was longer than MESSAGE_ROOM and so was
// cut.  Meanwhile it takes in all that comes on the drained Socket, so
// that the child never waits on it.
ssize_t
take(int fd, Sink s, const timespec &deadline, Seen *seen, Drained *d = nullptr)
{
	for (;;) {
		pollfd p[2] = {{fd, POLLIN, 0}, {d != nullptr && !d->ended ? d->fd : -1, POLLIN, 0}};
		const int ready = poll(p, 2, ms_left(deadline));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0) {
			if (ready == 0)
				errno = ETIMEDOUT;
			return -1;
		}
		if (p[1].revents != 0)
			d->ended = read_messages(d->fd, d->seen);
		if (p[0].revents == 0)
			continue;
		errno = 0;
		if (s != Sink::Socket) {
			const ssize_t n = read(fd, read_buffer.data(), read_buffer.size());
			return n > 0 ? n : -1;
		}
		iovec v = {read_buffer.data(), MESSAGE_ROOM};
		msghdr m = {};
		m.msg_iov = &v;
		m.msg_iovlen = 1;
		const ssize_t n = recvmsg(fd, &m, 0);
		if (n > 0 && (m.msg_flags & MSG_TRUNC) != 0)
			seen->cut = true;
		return n == 0 && socket_ended(fd) ? -1 : n;
	}
}

// Takes n bytes just read into read_buffer as what came from the child,
// compared with its picture if it has one.
void
came(std::size_t n, Seen *seen)
{
	seen->bytes += n;
	if (seen->picture)
		seen->picture->take(read_buffer.data(), n);
}

// Counts the lines in one read of Reading::Count, keeping the lengths of
// the first LINES_KEPT of them, and how many have ended.
void
count_lines(const char *begin, std::size_t n, std::uint64_t *ended, Seen *seen)
{
	const char *const end = begin + n;
	for (const char *at = begin; at < end;) {
		const char *const nl = std::find(at, end, '\n');
		seen->open_line += static_cast<std::uint64_t>(nl - at);
		if (nl == end)
			break;
		if (seen->lines.size() < LINES_KEPT)
			seen->lines.push_back(seen->open_line);
		seen->open_line = 0;
		++*ended;
		at = nl + 1;
	}
}

// Kills the child's whole process group, and nothing else: a group that
// was never set up is no process's.
void
kill_group(const Running *r)
{
	if (r->group > 0)
		kill(-r->group, SIGKILL);
}

// What follow() leaves the wait that comes after it.
struct Followed {
	bool reader_left = false;	// the harness is done with a Pipe it read
	bool signalled = false;
};

// Reads the one stream that the child's Command follows, as its Reading
// asks, comparing every byte with the picture it expects, if any.  A child
// that writes nothing for SILENCE_SECONDS, or goes on writing after a
// signal that must end it, is stopped; so is one still writing at its
// deadline, one whose output differs from its picture or comes in short
// writes, and one that a Socket or a Terminal has given all the harness
// wants of it, since there no reader leaving would end it.
Followed
follow(Running *r, const Stream &s, int fd, const timespec &deadline, Outcome *o, Seen *seen, Drained *other)
{
	Followed f;
	std::uint64_t signalled_at = 0, lines_ended = 0;
	std::optional<std::size_t> short_before;

	for (;;) {
		const ssize_t n = take(fd, s.sink, earlier(deadline, after(now(), SILENCE_SECONDS)), seen, other);
		if (n < 0 && errno == ETIMEDOUT) {
			o->stop = ms_left(deadline) == 0 ? Stop::Deadline : Stop::Silence;
			break;
		}
		// The end of the output, or, from a terminal, EIO once the
		// child's side has closed.
		if (n < 0) {
			if (s.reading == Reading::Count && seen->open_line > 0 && seen->lines.size() < LINES_KEPT)
				seen->lines.push_back(seen->open_line);
			return f;
		}
		const std::size_t got = static_cast<std::size_t>(n);
		came(got, seen);
		if (seen->picture && seen->picture->differs()) {
			o->stop = Stop::Differs;
			break;
		}

		if (s.reading == Reading::Count) {
			// More after a short write: the program hands its
			// output over in pieces, not in whole blocks.
			if (short_before) {
				seen->short_write = short_before;
				o->stop = Stop::ShortWrite;
				break;
			}
			if (s.sink == Sink::Socket && got < MIN_BLOCK) {
				short_before = got;
				seen->short_write_at = seen->bytes - got;
			}
			count_lines(read_buffer.data(), got, &lines_ended, seen);
			if (s.lines != 0 && lines_ended >= s.lines) {
				o->stop = Stop::Done;
				break;
			}
		} else if (f.signalled) {
			if (seen->bytes - signalled_at > AFTER_SIGNAL_BYTES) {
				o->stop = Stop::WroteOn;
				break;
			}
		} else {
			const std::size_t room = s.keep - seen->text.size();
			seen->text.append(read_buffer.data(), std::min(got, room));
			if (seen->text.size() < s.keep)
				continue;
			if (s.then_signal != 0) {
				kill(r->pid, s.then_signal);
				f.signalled = true;
				signalled_at = seen->bytes;
				continue;
			}
			if (s.sink == Sink::Pipe) {
				f.reader_left = true;
				return f;
			}
			o->stop = Stop::Done;
			break;
		}
	}
	kill_group(r);
	return f;
}

// Everything in a File, from its start.
std::string
read_file(int fd, Seen *seen)
{
	std::string s;
	ssize_t n;
	for (off_t at = 0; (n = pread(fd, read_buffer.data(), read_buffer.size(), at)) > 0; at += n) {
		s.append(read_buffer.data(), static_cast<std::size_t>(n));
		came(static_cast<std::size_t>(n), seen);
	}
	return s;
}

// The messages waiting on a Socket; whether it has come to its end.
bool
read_messages(int fd, Seen *seen)
{
	const timespec none = now();
	for (ssize_t n; (n = take(fd, Sink::Socket, none, seen)) >= 0;) {
		seen->messages.emplace_back(read_buffer.data(), static_cast<std::size_t>(n));
		came(static_cast<std::size_t>(n), seen);
	}
	return errno != ETIMEDOUT;
}

void
read_back(const Stream &s, int fd, Seen *seen)
{
	if (fd < 0 || s.reading != Reading::AtTheEnd)
		return;
	if (s.sink == Sink::File || s.sink == Sink::AppendToFile || s.sink == Sink::FileAtOffset)
		seen->text = read_file(fd, seen);
	else if (s.sink == Sink::Socket)
		read_messages(fd, seen);
}

// Takes what a Socket read at the end holds as the child goes on, so that
// a child that writes more than the socket's buffer holds is never left
// waiting on the harness.
void
drain(const Command &c, Running *r, Outcome *o)
{
	if (c.out.sink == Sink::Socket && c.out.reading == Reading::AtTheEnd)
		read_messages(r->out.n, &o->out);
	if (c.err.sink == Sink::Socket && c.err.reading == Reading::AtTheEnd)
		read_messages(r->err.n, &o->err);
}

const timespec TICK = {0, 2 * 1000 * 1000};

// Waits for pid to end until the deadline, and takes its status and
// usage; false if it has not ended by then.  Even a child killed with
// SIGKILL may take a while, in a call that cannot be interrupted.
bool
reap(pid_t pid, const timespec &deadline, int *status, struct rusage *usage)
{
	for (;;) {
		const pid_t got = wait4(pid, status, WNOHANG, usage);
		if (got == pid)
			return true;
		if ((got < 0 && errno != EINTR) || ms_left(deadline) == 0)
			return false;
		nanosleep(&TICK, nullptr);
	}
}

// Kills the child's whole process group and waits a little for the child.
bool
kill_and_reap(Running *r, int *status, struct rusage *usage)
{
	kill_group(r);
	return reap(r->pid, after(now(), READER_GONE_SECONDS), status, usage);
}

// Waits for the child until the deadline, then kills its whole process
// group, so that a program that does not stop fails the test instead of
// hanging the suite.
void
wait_until(Running *r, const timespec &deadline, Stop at_deadline, Outcome *o)
{
	struct rusage usage {};

	while (wait4(r->pid, &o->status, WNOHANG, &usage) == 0) {
		if (ms_left(deadline) == 0) {
			o->stop = at_deadline;
			if (!kill_and_reap(r, &o->status, &usage))
				o->harness_error = "the child did not end within " + in_seconds(READER_GONE_SECONDS) +
				    " of the harness's SIGKILL";
			break;
		}
		drain(r->command, r, o);
		nanosleep(&TICK, nullptr);
	}
	o->max_rss_kb = usage.ru_maxrss;
}

#ifdef __linux__
// Where the low or the high half of argument i lies in seccomp_data,
// whatever the byte order.
constexpr std::uint32_t
arg_half(int i, bool high)
{
	return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i +
	    (high == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? 4 : 0));
}

// A seccomp filter that fails the chosen call with EIO and lets every other
// call through.  It holds whatever libc does inside fclose or a flush,
// where an interposed function would not be called.  It leaves the
// architecture unchecked: it only ever makes a call fail, and the child
// makes its calls in the native ABI.
bool
make_fail(FailedCall fails)
{
	const std::uint32_t page = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
	const sock_filter fail = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO);
	const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	std::vector<sock_filter> code = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
	};

	// A call that is not the one to fail skips to the final allow.
	if (fails == FailedCall::CloseOfStdout) {
		code.insert(code.end(), {
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(0, false)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
			fail,
		});
	} else if (fails == FailedCall::KiBLessOneToStdout) {
		// A length whose high half is not zero is none that stdio
		// writes.
		code.insert(code.end(), {
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 8),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(0, false)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 6),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(2, true)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 4),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(2, false)),
			BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 1023),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1023, 0, 1),
			fail,
		});
	} else {
		// A write to descriptor 1 fails by its length: under a page (or
		// under FIRST_LINES), or a page or more.  A length whose high
		// half is not zero is far above either.
		const bool blocks = fails == FailedCall::BlockWritesToStdout;
		const std::uint32_t bound = fails == FailedCall::FirstLinesToStdout ? FIRST_LINES : page;
		const std::uint8_t high_set = blocks ? 2 : 3, page_or_more = blocks ? 0 : 1, less = blocks ? 1 : 0;
		code.insert(code.end(), {
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 7),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(0, false)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 5),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(2, true)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, high_set),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(2, false)),
			BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, bound, page_or_more, less),
			fail,
		});
	}
	code.push_back(allow);
	const sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};

	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
constexpr bool SECCOMP = true;
#else
bool
make_fail(FailedCall)
{
	errno = ENOSYS;
	return false;
}

constexpr bool SECCOMP = false;
#endif

// Whether the child is the program built here for another machine.
bool
emulated(const Command &c)
{
	return !EMULATOR.empty() && c.path == PLOUGHDRAW_BINARY;
}

// The arguments to start the child with.  Run under an emulator, the child
// keeps its own argv[0] through qemu's -0.
std::vector<std::string>
command_line(const Command &c)
{
	if (!emulated(c))
		return c.argv;
	std::vector<std::string> argv = EMULATOR;
	argv.insert(argv.end(), {"-0", c.argv.at(0), c.path});
	argv.insert(argv.end(), c.argv.begin() + 1, c.argv.end());
	return argv;
}

const std::string &
program(const Command &c)
{
	return emulated(c) ? EMULATOR.front() : c.path;
}

// Every signal the child can catch starts at its default, however the
// test runner or a shell left it, unless the Command ignores it, and none
// is blocked.  The exec resets only caught ones: an ignored one stays
// ignored.  The few that the C library or an emulator keeps for itself
// cannot be set, and are left as they are.
bool
set_signals(const std::vector<int> &ignored)
{
	sigset_t none;
	sigemptyset(&none);
	for (int sig = 1; sig <= std::max(NSIG - 1, static_cast<int>(SIGRTMAX)); sig++) {
		if (sig == SIGKILL || sig == SIGSTOP)
			continue;
		const bool ignore = std::find(ignored.begin(), ignored.end(), sig) != ignored.end();
		struct sigaction a = {};
		a.sa_handler = ignore ? SIG_IGN : SIG_DFL;
		sigemptyset(&a.sa_mask);
		if (sigaction(sig, &a, nullptr) != 0 && (errno != EINVAL || ignore))
			return false;
	}
	return sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Puts the child's three descriptors in place and closes every other but
// report.  Each is first moved above 2, so that none is overwritten by
// another before it is in place, and so that none is already in place with
// its close-on-exec flag still set.
bool
only_three(const int from[3], int report)
{
	int moved[3];
	for (int i = 0; i < 3; i++) {
		moved[i] = from[i] < 0 ? -1 : fcntl(from[i], F_DUPFD, 3);
		if (from[i] >= 0 && moved[i] < 0)
			return false;
	}
	for (int i = 0; i < 3; i++) {
		if (moved[i] < 0 ? close(i) != 0 && errno != EBADF : dup2(moved[i], i) < 0)
			return false;
	}
	for (int fd = 3; fd < report; fd++)
		close(fd);
#ifdef PLOUGHDRAW_HAVE_CLOSEFROM
	closefrom(report + 1);
#else
	const long most = sysconf(_SC_OPEN_MAX);
	for (int fd = report + 1; fd < (most > 0 ? most : 1024); fd++)
		close(fd);
#endif
	return true;
}

// Says on report why the child cannot be what its Command asks, and ends
// it.
[[noreturn]] void
give_up(int report, const char *what)
{
	const std::string why = error_text(what);
	ssize_t ignored = write(report, why.data(), why.size());
	(void)ignored;
	_exit(SETUP_FAILED);
}

// What starts a Command::own_peak child and tells its peak resident size:
// a small program of the suite's own that does nothing else, which the
// program is forked from instead of this process.  Built for the machine
// the tests run on, it runs under the emulator where they do.
const std::string PEAK = PLOUGHDRAW_PEAK;

// The path and the arguments that start the child under PEAK.
const std::string &
peak_path()
{
	return EMULATOR.empty() ? PEAK : EMULATOR.front();
}

std::vector<std::string>
peak_line(const Command &c, const std::string &file)
{
	std::vector<std::string> argv = EMULATOR;
	argv.insert(argv.end(), {PEAK, file, program(c)});
	const std::vector<std::string> child = command_line(c);
	argv.insert(argv.end(), child.begin(), child.end());
	return argv;
}

// The address-space limit comes last, right before the exec, so that
// nothing the harness does in the child can fail under a tight one.
[[noreturn]] void
exec_child(const Command &c, const int from[3], int report, char *const argv[], char *const envp[])
{
	setpgid(0, 0);
	// Moved low, so that the loop that closes what lies below it is short.
	report = fcntl(report, F_DUPFD_CLOEXEC, 3);
	if (report < 0)
		_exit(SETUP_FAILED);
	if (!only_three(from, report))
		give_up(report, "cannot put descriptors 0, 1 and 2 in place");
	const rlim_t file_size = c.file_size.value_or(FILE_SIZE_NET);
	if (!lower_limit(RLIMIT_FSIZE, c.soft_file_size.value_or(file_size), file_size))
		give_up(report, "setrlimit(RLIMIT_FSIZE)");
	if (!lower_limit(RLIMIT_CORE, 0, 0))
		give_up(report, "setrlimit(RLIMIT_CORE)");
	// The soft limit sends SIGXCPU, and the hard one, a second later,
	// SIGKILL.
	if (c.cpu_seconds != RLIM_INFINITY && !lower_limit(RLIMIT_CPU, c.cpu_seconds, c.cpu_seconds + 1))
		give_up(report, "setrlimit(RLIMIT_CPU)");
	if (!set_signals(c.ignored))
		give_up(report, "cannot set the signals' dispositions");
	if (c.fails != FailedCall::None && !make_fail(c.fails))
		give_up(report, "cannot install a seccomp filter");
	if (address_space_can_be_limited() && !lower_limit(RLIMIT_AS, c.memory, c.memory))
		give_up(report, "setrlimit(RLIMIT_AS)");
	const std::string &path = c.own_peak ? peak_path() : program(c);
	execve(path.c_str(), argv, envp);
	give_up(report, ("cannot run " + path).c_str());
}

// The child's environment: only what the test gives it, never what the
// suite was started with, so that no verdict rests on where it ran.  Under
// AddressSanitizer it also holds the program's resident memory to
// Command::memory, checked by the sanitizer a few times a second.
std::vector<std::string>
environment(const Command &c)
{
	std::vector<std::string> env = c.env;
	if (SANITIZED) {
		const std::string name = "ASAN_OPTIONS=";
		const std::string rss = "hard_rss_limit_mb=" + std::to_string(c.memory >> 20);
		const auto options = std::find_if(env.begin(), env.end(),
		    [&](const std::string &s) { return s.compare(0, name.size(), name) == 0; });
		if (options != env.end())
			*options += ":" + rss;
		else
			env.push_back(name + rss);
	}
	return env;
}

std::vector<char *>
pointers_to(std::vector<std::string> &strings)
{
	std::vector<char *> p;
	for (std::string &s : strings)
		p.push_back(s.data());
	p.push_back(nullptr);
	return p;
}

// Everything the child needs but cannot make itself, opened before the
// fork; the child's ends are closed here once it has its own copies.
struct Setup {
	Fd in, out, err;	// the child's ends
	Fd report, report_reader;
};

// Why the rest of a Command cannot apply; empty if it can.
std::string
unfit(const Command &c)
{
	for (const int sig : c.ignored) {
		if (sig <= 0 || sig > std::max(NSIG - 1, static_cast<int>(SIGRTMAX)) || sig == SIGKILL || sig == SIGSTOP)
			return "signal " + std::to_string(sig) + " cannot be ignored";
	}
	if (c.soft_file_size && *c.soft_file_size > c.file_size.value_or(FILE_SIZE_NET))
		return "a soft file-size limit above the hard one is not what ulimit -S -f leaves";
	if (c.deadline_seconds <= 0)
		return "a child needs a deadline of a second or more";
	if (c.own_peak && (c.out.then_signal != 0 || c.err.then_signal != 0))
		return "a child measured for its own peak is the peak program's, which a then_signal would reach instead";
	return "";
}

std::string
set_up(const Command &c, Running *r, Setup *s)
{
	std::string why = unreadable("stdout", c.out);
	if (why.empty())
		why = unreadable("stderr", c.err);
	if (why.empty())
		why = unfit(c);
	if (why.empty() && c.out.reading != Reading::AtTheEnd && c.err.reading != Reading::AtTheEnd)
		why = "only one of stdout and stderr can be read as it comes";
	if (why.empty())
		why = open_input(c.in, &s->in, &r->in);
	if (why.empty())
		why = open_sink(c.out.sink, &s->out, &r->out);
#ifdef F_SETPIPE_SZ
	// A pipe read whole may carry tens of gigabytes, which Linux moves
	// twice as fast through a megabyte as through its default 64 KiB.
	// Where the system will not widen it, it is only slower.
	if (why.empty() && c.out.sink == Sink::Pipe && c.out.reading == Reading::Count)
		fcntl(s->out.n, F_SETPIPE_SZ, 1 << 20);
#endif
	if (why.empty())
		why = open_sink(c.err.sink, &s->err, &r->err);
	if (why.empty() && !open_pipe(&s->report_reader, &s->report))
		why = error_text("pipe");
	return why;
}

std::string
stop_words(const Command &c, Stop stop)
{
	const int sig = c.out.then_signal != 0 ? c.out.then_signal : c.err.then_signal;
	const std::string signal = "signal " + std::to_string(sig) + " (" + (sig != 0 ? strsignal(sig) : "") + ")";

	switch (stop) {
	case Stop::No:
		break;
	case Stop::Done:
		return "was stopped once the harness had all it reads";
	case Stop::ShortWrite:
		return "was stopped at a write after a short one";
	case Stop::Differs:
		return "was stopped where its output left its picture";
	case Stop::Deadline:
		return "was killed at its deadline of " + in_seconds(c.deadline_seconds);
	case Stop::Silence:
		return "was silent for " + in_seconds(SILENCE_SECONDS) + " and was stopped";
	case Stop::ReaderGone:
		return "was killed " + in_seconds(READER_GONE_SECONDS) + " after " +
		    (sig != 0 ? "it was sent " + signal : std::string("losing its reader"));
	case Stop::WroteOn:
		return "wrote on for more than " + std::to_string(AFTER_SIGNAL_BYTES) + " bytes after " +
		    signal + ", and was stopped";
	}
	return "";
}

// Reads all the child says on its report until the deadline, which it
// ends by its exec or its exit; false if it was still saying nothing then.
bool
read_report(int fd, const timespec &deadline, std::string *said)
{
	char buf[512];
	for (;;) {
		pollfd p = {fd, POLLIN, 0};
		const int ready = poll(&p, 1, ms_left(deadline));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready == 0)
			return false;
		const ssize_t n = ready < 0 ? -1 : read(fd, buf, sizeof buf);
		if (n > 0)
			said->append(buf, static_cast<std::size_t>(n));
		else if (n == 0 || errno != EINTR)
			return true;
	}
}

// The peak resident size, in kilobytes, that PEAK left in a file, or -1.
long
peak_in(const std::string &path)
{
	std::FILE *const f = std::fopen(path.c_str(), "r");
	if (f == nullptr)
		return -1;
	long peak = -1;
	if (std::fscanf(f, "%ld", &peak) != 1)
		peak = -1;
	std::fclose(f);
	return peak;
}

}

Fd::Fd(Fd &&other) noexcept : n(std::exchange(other.n, -1))
{
}

Fd &
Fd::operator=(Fd &&other) noexcept
{
	if (this != &other) {
		if (n >= 0)
			close(n);
		n = std::exchange(other.n, -1);
	}
	return *this;
}

Fd::~Fd()
{
	if (n >= 0)
		close(n);
}

Running::~Running()
{
	if (!peak_file.empty())
		unlink(peak_file.c_str());
	if (pid > 0) {
		int status;
		struct rusage usage;
		kill_and_reap(this, &status, &usage);
	}
}

// A 32-bit rlim_t under an emulator may read a large inherited limit as
// infinite, which setting it back would try to raise: each is taken down
// only, from what getrlimit gives.
bool
lower_limit(int resource, rlim_t soft, rlim_t hard)
{
	struct rlimit l;
	if (getrlimit(resource, &l) != 0)
		return false;
	l.rlim_max = std::min(l.rlim_max, hard);
	l.rlim_cur = std::min({l.rlim_cur, l.rlim_max, soft});
	return setrlimit(resource, &l) == 0;
}

Command
ploughdraw(const std::vector<std::string> &args)
{
	Command c;
	c.argv.insert(c.argv.end(), args.begin(), args.end());
	return c;
}

void
start(const Command &c, Running *r)
{
	Setup s;
	r->command = c;
	r->harness_error = set_up(c, r, &s);
	if (!r->harness_error.empty())
		return;
	std::vector<std::string> argv_s = command_line(c), env_s = environment(c);
	if (c.own_peak) {
		r->peak_file = scratch_dir() + "/ploughdraw-peak-XXXXXX";
		const int fd = mkstemp(r->peak_file.data());
		if (fd < 0) {
			r->harness_error = error_text("cannot make " + r->peak_file);
			r->peak_file.clear();
			return;
		}
		close(fd);
		argv_s = peak_line(c, r->peak_file);
	}
	const std::vector<char *> argv = pointers_to(argv_s), envp = pointers_to(env_s);
	r->started = now();
	const timespec deadline = after(r->started, c.deadline_seconds);
	const int from[3] = {s.in.n, s.out.n, s.err.n};
	r->pid = fork();
	if (r->pid == 0)
		exec_child(c, from, s.report.n, argv.data(), envp.data());
	if (r->pid < 0) {
		r->harness_error = error_text("fork");
		return;
	}
	setpgid(r->pid, r->pid);
	r->group = r->pid;
	// Only the child may hold its ends: a pipe's reader must see the end
	// of it when the child is gone.
	s.in = Fd();
	s.out = Fd();
	s.err = Fd();
	s.report = Fd();
	std::string said;
	const bool told = read_report(s.report_reader.n, deadline, &said);
	if (!told) {
		int status;
		struct rusage usage;
		kill_and_reap(r, &status, &usage);
		r->pid = -1;
		r->harness_error = "the child was still being set up, before the program ran, at its deadline of " +
		    in_seconds(c.deadline_seconds);
	} else if (!said.empty()) {
		r->harness_error = "in the child: " + said;
	}
}

Outcome
collect(Running *r)
{
	const Command &c = r->command;
	Outcome o;

	o.harness_error = r->harness_error;
	if (r->pid <= 0)
		return o;
	if (c.out.picture_of)
		o.out.picture.emplace(*c.out.picture_of);
	if (c.err.picture_of)
		o.err.picture.emplace(*c.err.picture_of);
	timespec deadline = after(r->started, c.deadline_seconds);
	const bool out_followed = c.out.reading != Reading::AtTheEnd;
	const bool err_followed = c.err.reading != Reading::AtTheEnd;
	Followed f;
	Drained out_drained = {r->out.n, &o.out}, err_drained = {r->err.n, &o.err};
	const bool out_socket = c.out.sink == Sink::Socket && !out_followed;
	const bool err_socket = c.err.sink == Sink::Socket && !err_followed;
	if (out_followed)
		f = follow(r, c.out, r->out.n, deadline, &o, &o.out, err_socket ? &err_drained : nullptr);
	else if (err_followed)
		f = follow(r, c.err, r->err.n, deadline, &o, &o.err, out_socket ? &out_drained : nullptr);
	if (f.reader_left)
		(out_followed ? r->out : r->err) = Fd();

	Stop at_deadline = Stop::Deadline;
	const bool no_reader = c.out.sink == Sink::PipeNoReader || c.err.sink == Sink::PipeNoReader;
	if (o.stop == Stop::No && (f.reader_left || f.signalled || no_reader)) {
		deadline = earlier(deadline, after(now(), READER_GONE_SECONDS));
		at_deadline = Stop::ReaderGone;
	}
	wait_until(r, deadline, at_deadline, &o);
	// Whatever the child left running in its group goes with it.
	kill_group(r);
	r->pid = -1;
	o.stopped = stop_words(c, o.stop);
	if (c.own_peak) {
		o.max_rss_kb = peak_in(r->peak_file);
		if (o.max_rss_kb < 0 && o.harness_error.empty())
			o.harness_error = PEAK + " left no peak resident size in " + r->peak_file;
	}
	read_back(c.out, r->out.n, &o.out);
	read_back(c.err, r->err.n, &o.err);
	r->in = Fd();
	r->out = Fd();
	r->err = Fd();
	return o;
}

testing::AssertionResult
nets_held(const Command &c, const Outcome &o, Stop judged_here)
{
	if (!o.harness_error.empty())
		return testing::AssertionFailure() << "the harness could not run " << c.path << " as asked: " <<
		    o.harness_error;
	if (o.stop > Stop::Differs && o.stop != judged_here)
		return testing::AssertionFailure() << "the child " << stop_words(c, o.stop) << ", after " <<
		    o.out.bytes + o.err.bytes << " bytes of output";
	for (const Seen *s : {&o.out, &o.err}) {
		if (s->cut)
			return testing::AssertionFailure() << "the child wrote more than " << MESSAGE_ROOM <<
			    " bytes in one write into a socket, which the harness cut: it cannot say what came";
	}
	// The one trace of a write that a socket refused as longer than its
	// buffer is the program's report of it.
	const bool socket = c.out.sink == Sink::Socket || c.err.sink == Sink::Socket;
	if (socket && o.err.text.find(std::strerror(EMSGSIZE)) != std::string::npos)
		return testing::AssertionFailure() << "the child made a write longer than a socket's buffer, which failed with " <<
		    "EMSGSIZE: a Socket cannot carry this child's output, and its report of that says nothing of the program";
	if (WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGXFSZ && !c.file_size && !c.soft_file_size)
		return testing::AssertionFailure() << "the child wrote more than " << FILE_SIZE_NET <<
		    " bytes into a file and was stopped";
	return testing::AssertionSuccess();
}

// All that came on a stream the harness reads at the end, or in full.
std::optional<std::string>
all_that_came(const Stream &s, const Seen &seen)
{
	if (s.reading == Reading::AtTheEnd && s.sink == Sink::Socket) {
		std::string all;
		for (const std::string &m : seen.messages)
			all += m;
		return all;
	}
	if (s.reading == Reading::AtTheEnd && (s.sink == Sink::File || s.sink == Sink::AppendToFile || s.sink == Sink::FileAtOffset))
		return seen.text;
	if (s.reading == Reading::Keep && seen.bytes < s.keep)
		return seen.text;
	if (s.reading == Reading::Count && seen.bytes == 0)
		return std::string();
	return std::nullopt;
}

testing::AssertionResult
err_was(const Command &c, const Outcome &o, const std::string &expected)
{
	const std::optional<std::string> all = all_that_came(c.err, o.err);
	if (all)
		return same_text(*all, expected) << " on standard error";
	return testing::AssertionFailure() << "standard error goes where the harness does not read all of it (" <<
	    o.err.bytes << " bytes came), so its text cannot be judged: the test must judge it itself";
}

Outcome
run(const Command &c, const Judged &j)
{
	Running child;
	start(c, &child);
	const Outcome o = collect(&child);
	// Where the harness failed, what came of the child says nothing of the
	// program.
	const testing::AssertionResult held = nets_held(c, o);
	EXPECT_TRUE(held);
	if (!held)
		return o;
	if (j.err) {
		EXPECT_TRUE(err_was(c, o, *j.err));
	}
	if (j.ending) {
		EXPECT_TRUE(ended_as(o, *j.ending));
	}
	return o;
}

std::string
ended(int status)
{
	if (WIFEXITED(status))
		return "exited with " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status))
		return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
	return "wait status " + std::to_string(status);
}

testing::AssertionResult
ended_as(const Outcome &o, Ending e)
{
	// A child that the harness stopped may have ended by itself first.
	if (o.stop != Stop::No && WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGKILL)
		return testing::AssertionFailure() << "the child " << o.stopped << ", and the SIGKILL it died of " <<
		    "is the harness's, not how the program ended";
	const bool as = e.sig != 0 ? WIFSIGNALED(o.status) && WTERMSIG(o.status) == e.sig :
	    WIFEXITED(o.status) && WEXITSTATUS(o.status) == e.code;
	if (as)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "the child " << ended(o.status) << ", where it should have " <<
	    (e.sig != 0 ? "been killed by signal " + std::to_string(e.sig) + " (" + strsignal(e.sig) + ")" :
	    "exited with " + std::to_string(e.code));
}

bool
address_space_can_be_limited()
{
	return !SANITIZED && EMULATOR.empty();
}

// Asks a child of its own whether the filter can be had and works.
std::string
why_calls_cannot_fail()
{
	static const std::string why = []() -> std::string {
		if (!SECCOMP)
			return "seccomp filters, which make a call fail, are Linux's, and this is not Linux";
		Fd reader, writer;
		if (!open_pipe(&reader, &writer))
			return error_text("pipe");
		const pid_t pid = fork();
		if (pid == 0) {
			const bool installed = make_fail(FailedCall::CloseOfStdout);
			const int error = installed ? 0 : errno;
			const bool works = installed && close(STDOUT_FILENO) != 0 && errno == EIO;
			ssize_t ignored = write(writer.n, &error, sizeof error);
			(void)ignored;
			_exit(works ? 0 : 1);
		}
		writer = Fd();
		if (pid < 0)
			return error_text("cannot start a child to try a seccomp filter");
		const timespec deadline = after(now(), DEADLINE_SECONDS);
		int error = 0, status = -1;
		struct rusage usage;
		std::string said;
		const bool told = read_report(reader.n, deadline, &said) && said.size() == sizeof error;
		if (told)
			std::memcpy(&error, said.data(), sizeof error);
		if (!reap(pid, deadline, &status, &usage)) {
			kill(pid, SIGKILL);
			reap(pid, after(now(), READER_GONE_SECONDS), &status, &usage);
			return "a child that tries a seccomp filter did not end within " + in_seconds(DEADLINE_SECONDS);
		}
		if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
			return "";
		if (!told || error == 0)
			return "a seccomp filter was installed but did not make close fail with EIO";
		return std::string("a seccomp filter cannot be installed here: ") + std::strerror(error) +
		    (EMULATOR.empty() ? "" : " (the test runs under the emulator " + EMULATOR.front() +
		    ", and qemu-user refuses seccomp filters)");
	}();
	return why;
}
