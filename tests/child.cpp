// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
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
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "render.h"

extern char **environ;

namespace {

// What a cross-built program runs under, with the options before its own
// argv[0] and path; empty for a native build.
const std::vector<std::string> EMULATOR = {PLOUGHDRAW_EMULATOR};

// Statuses a child uses for its own failures before ploughdraw runs, which
// ends only with 0, 1 or a signal.  127 is not among them: the dynamic
// loader ends with it when it cannot map a library, as under a tight
// memory limit.
constexpr int SETUP_FAILED = 125;
constexpr int EXEC_FAILED = 126;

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

struct Output {
	int fd = -1;		// the child's stdout; -1 for none
	int reader = -1;	// a pipe's read end that the test keeps
	std::FILE *file = nullptr;	// a captured file
	rlim_t file_size = 0;	// the output's own file-size limit, if not 0
	bool ignore_sigpipe = false;
	bool ignore_sigxfsz = false;
};

// Opened here, inherited by no child unless it is put on 0, 1 or 2.
int
private_fd(int fd)
{
	if (fd >= 0)
		fcntl(fd, F_SETFD, FD_CLOEXEC);
	return fd;
}

std::FILE *
private_file()
{
	std::FILE *f = scratch_file();
	if (f != nullptr)
		private_fd(fileno(f));
	return f;
}

bool
private_pipe(int p[2])
{
	if (pipe(p) != 0)
		return false;
	private_fd(p[0]);
	private_fd(p[1]);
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

bool
private_socketpair(int sv[2])
{
	if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
		return false;
	private_fd(sv[0]);
	private_fd(sv[1]);
	return true;
}

// A pseudo-terminal, whose other side the test reads, that hands the
// program's bytes over as they are: without OPOST, a line feed stays one.
bool
open_terminal(Output *o)
{
	struct termios t;

	if ((o->reader = private_fd(posix_openpt(O_RDWR | O_NOCTTY))) < 0)
		return false;
	if (grantpt(o->reader) != 0 || unlockpt(o->reader) != 0)
		return false;
	const char *const name = ptsname(o->reader);
	if (name == nullptr || (o->fd = private_fd(open(name, O_RDWR | O_NOCTTY))) < 0)
		return false;
	if (tcgetattr(o->fd, &t) != 0)
		return false;
	t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
	return tcsetattr(o->fd, TCSANOW, &t) == 0;
}

// Sets up the child's standard output; false, with errno set, if it cannot
// be had.
bool
open_output(Out how, Output *o)
{
	int p[2];

	switch (how) {
	case Out::Captured:
	case Out::FileSizeLimit:
	case Out::FileSizeLimitSigxfszIgnored:
		if ((o->file = private_file()) == nullptr)
			return false;
		o->fd = fileno(o->file);
		if (how != Out::Captured)
			o->file_size = FILE_SIZE_LIMIT;
		o->ignore_sigxfsz = how == Out::FileSizeLimitSigxfszIgnored;
		return true;
	case Out::Prefix:
	case Out::Counted:
	case Out::FullNonBlockingPipe:
		if (!private_pipe(p))
			return false;
		o->reader = p[0];
		o->fd = p[1];
		return how != Out::FullNonBlockingPipe || fill_but_half_a_page(o->fd, o->reader);
	case Out::Messages:
	case Out::FirstLine:
		if (!private_socketpair(p))
			return false;
		o->reader = p[0];
		o->fd = p[1];
		return true;
	case Out::Terminal:
		return open_terminal(o);
	case Out::DevNull:
		return (o->fd = private_fd(open("/dev/null", O_WRONLY))) >= 0;
	case Out::DevFull:
		return (o->fd = private_fd(open("/dev/full", O_WRONLY))) >= 0;
	case Out::ReadOnly:
		return (o->fd = private_fd(open("/dev/null", O_RDONLY))) >= 0;
	case Out::Closed:
		return true;
	case Out::NoReader:
	case Out::NoReaderSigpipeIgnored:
		// The read end is gone before the child exists, so there is
		// never a reader to race with.
		if (!private_pipe(p))
			return false;
		close(p[0]);
		o->fd = p[1];
		o->ignore_sigpipe = how == Out::NoReaderSigpipeIgnored;
		return true;
	}
	return false;
}

void
close_output(Output *o)
{
	if (o->file != nullptr)
		std::fclose(o->file);
	else if (o->fd >= 0)
		close(o->fd);
	if (o->reader >= 0)
		close(o->reader);
	*o = Output();
}

timespec
deadline_in(int seconds)
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	t.tv_sec += seconds;
	return t;
}

timespec
earlier(const timespec &a, const timespec &b)
{
	return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec) ? a : b;
}

long long
ms_since(const timespec &start)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

int
ms_left(const timespec &deadline)
{
	return static_cast<int>(std::clamp(-ms_since(deadline), 0LL, 1000000LL));
}

std::string
seconds(int n)
{
	return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

// Reads what the child has sent, waiting for it until the deadline; 0 at
// the end of the pipe, less on an error or, with errno ETIMEDOUT, once time
// is up.
ssize_t
read_by(int fd, char *buf, std::size_t size, const timespec &deadline)
{
	for (;;) {
		pollfd p = {fd, POLLIN, 0};
		const int ready = poll(&p, 1, ms_left(deadline));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready == 0)
			errno = ETIMEDOUT;
		return ready > 0 ? read(fd, buf, size) : -1;
	}
}

// Where every read of a child's output goes: room for the longest write a
// socket hands over whole.  It is made before any child is forked, because
// a child's peak resident size counts what this process held when it
// forked, and the memory test compares those sizes where it cannot limit
// the address space; a buffer made and freed for each child would stay
// resident under AddressSanitizer, which holds freed memory back, and add
// a megabyte to every child after the first.
std::vector<char> read_buffer(1 << 20);

// Whether the test keeps the first Child::prefix bytes of what it reads.
bool
keeps_prefix(Out how)
{
	return how == Out::Prefix || how == Out::Terminal;
}

// Takes in one read of the first line, keeping none of it; false once the
// line has ended, grown longer than Child::longest_line, or come in a
// write shorter than a stdio block before it ended.  How fast the line
// comes is the machine's business; a short write no sound program makes on
// any machine, so one that writes a character at a time fails at once.
bool
take_line(const Child &c, const char *begin, std::size_t n, Result *res)
{
	const char *const end = begin + n;
	const char *const nl = std::find(begin, end, '\n');

	res->line_length += static_cast<std::uint64_t>(nl - begin);
	res->line_ended = nl != end;
	if (!res->line_ended && n < MIN_BLOCK) {
		ADD_FAILURE() << "the first line came in a write of " << n <<
		    " bytes, after " << res->line_length - n << " bytes of it";
		return false;
	}
	return !res->line_ended && res->line_length <= c.longest_line;
}

// Reads what the child writes, as far as its Out asks: the prefix, the
// first line, or all of it.  A child that writes nothing for
// SILENCE_SECONDS, or that goes on drawing after a signal that must end
// it, is stopped and fails the test then; one still writing at its
// deadline is stopped and left to the deadline's verdict.  Once the test
// has what it wants, a pipe is just closed on the child, whose next write
// must then end it by SIGPIPE; a terminal or a socket would let a sound
// program draw on to the end of a picture that may be 21 GB, so that child
// is stopped.
void
follow(const Child &c, pid_t pid, int fd, const timespec &deadline, Result *res)
{
	std::vector<char> &buf = read_buffer;
	std::uint64_t signalled_at = 0;
	bool signalled = false;
	bool given_up = false;

	while (!given_up) {
		std::size_t want = buf.size();
		if (keeps_prefix(c.out) && !signalled)
			want = std::min(want, c.prefix - res->out.size());
		const ssize_t n = read_by(fd, buf.data(), want,
		    earlier(deadline, deadline_in(SILENCE_SECONDS)));
		if (n < 0 && errno == ETIMEDOUT) {
			if (ms_left(deadline) == 0)
				res->time_up = true;
			else
				ADD_FAILURE() << "the child was silent for " << seconds(SILENCE_SECONDS) <<
				    " after " << res->bytes << " bytes of output, and was stopped";
			given_up = true;
			continue;
		}
		// The end of the output, or, from a terminal, EIO once the
		// child's side has closed.
		if (n <= 0)
			return;
		res->bytes += static_cast<std::uint64_t>(n);

		if (c.out == Out::FirstLine) {
			if (!take_line(c, buf.data(), static_cast<std::size_t>(n), res))
				break;
		} else if (signalled) {
			if (res->bytes - signalled_at > AFTER_SIGNAL_BYTES) {
				ADD_FAILURE() << "the child wrote on for more than " << AFTER_SIGNAL_BYTES <<
				    " bytes after signal " << c.signal << " (" << strsignal(c.signal) <<
				    "), and was stopped";
				given_up = true;
			}
		} else if (keeps_prefix(c.out)) {
			res->out.append(buf.data(), static_cast<std::size_t>(n));
			if (res->out.size() < c.prefix)
				continue;
			if (c.out == Out::Terminal || c.signal == 0)
				break;
			kill(pid, c.signal);
			signalled = true;
			signalled_at = res->bytes;
		}
	}
	if (given_up || c.out != Out::Prefix)
		kill(-pid, SIGKILL);
}

// Whether the harness reads the child's output as it comes.
bool
followed(Out how)
{
	return how == Out::Prefix || how == Out::Counted || how == Out::FirstLine ||
	    how == Out::Terminal;
}

// Whether the child's pipe has no reader from the start, or loses it once
// the test has read what it wants, or the child is sent a signal then:
// each must end it at once.
bool
ends_soon(Out how)
{
	return how == Out::NoReader || how == Out::NoReaderSigpipeIgnored ||
	    how == Out::Prefix;
}

// Waits for the child until the deadline, then kills its whole process
// group, so that a program that does not stop fails the test instead of
// hanging the suite.
int
wait_until(pid_t pid, const timespec &deadline, Result *res)
{
	const timespec tick = {0, 2 * 1000 * 1000};
	struct rusage usage {};
	int status = -1;

	while (wait4(pid, &status, WNOHANG, &usage) == 0) {
		if (ms_left(deadline) == 0) {
			kill(-pid, SIGKILL);
			wait4(pid, &status, 0, &usage);
			res->time_up = true;
			break;
		}
		nanosleep(&tick, nullptr);
	}
	res->max_rss_kb = usage.ru_maxrss;
	return status;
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
make_fail(Fails fails)
{
	const std::uint32_t page = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
	const sock_filter fail = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO);
	const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	std::vector<sock_filter> code = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
	};

	// Each jump's false branch skips to the final allow.
	if (fails == Fails::Close) {
		code.insert(code.end(), {
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(0, false)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
			fail,
		});
	} else {
		code.insert(code.end(), {
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 7),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(0, false)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 5),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(2, true)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_half(2, false)),
			BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, page, 1, 0),
			fail,
		});
	}
	code.push_back(allow);
	const sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};

	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#else
bool
make_fail(Fails)
{
	errno = ENOSYS;
	return false;
}
#endif

// Whether the child is the program built here for another machine.
bool
emulated(const Child &c)
{
	return !EMULATOR.empty() && c.path == PLOUGHDRAW_BINARY;
}

// The arguments to start the child with, and the program they start.  Run
// under an emulator, the child keeps its own argv[0] through qemu's -0.
std::vector<std::string>
command_line(const Child &c)
{
	if (!emulated(c))
		return c.argv;
	std::vector<std::string> argv = EMULATOR;
	argv.insert(argv.end(), {"-0", c.argv.at(0), c.path});
	argv.insert(argv.end(), c.argv.begin() + 1, c.argv.end());
	return argv;
}

const std::string &
program(const Child &c)
{
	return emulated(c) ? EMULATOR.front() : c.path;
}

bool
set_limit(int resource, rlim_t value)
{
	const struct rlimit l = {value, value};
	return setrlimit(resource, &l) == 0;
}

// The address-space limit comes last, right before the exec, so that
// nothing the harness does in the child can fail under a tight one.
[[noreturn]] void
exec_child(const Child &c, const Output &o, int err, char *const argv[], char *const envp[])
{
	setpgid(0, 0);
	if (o.fd >= 0 ? dup2(o.fd, STDOUT_FILENO) < 0 : close(STDOUT_FILENO) != 0 && errno != EBADF)
		_exit(SETUP_FAILED);
	if (dup2(err, STDERR_FILENO) < 0)
		_exit(SETUP_FAILED);
	if (!set_limit(RLIMIT_FSIZE, o.file_size != 0 ? o.file_size : c.file_size))
		_exit(SETUP_FAILED);
	if (!set_limit(RLIMIT_CORE, 0))
		_exit(SETUP_FAILED);
	std::signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
	std::signal(SIGXFSZ, o.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
	// A shell starts its background jobs with SIGINT and SIGQUIT ignored,
	// and the test may have been started as one.
	if (c.signal != 0) {
		sigset_t sig;
		std::signal(c.signal, SIG_DFL);
		sigemptyset(&sig);
		sigaddset(&sig, c.signal);
		sigprocmask(SIG_UNBLOCK, &sig, nullptr);
	}
	if (c.fails != Fails::Nothing && !make_fail(c.fails))
		_exit(SETUP_FAILED);
	if (address_space_can_be_limited() && !set_limit(RLIMIT_AS, c.memory))
		_exit(SETUP_FAILED);
	execve(program(c).c_str(), argv, envp);
	_exit(EXEC_FAILED);
}

// The child's environment: the test's own unless the test gives one.
// Under AddressSanitizer it also holds the program's resident memory to
// Child::memory, checked by the sanitizer a few times a second.
std::vector<std::string>
environment(const Child &c)
{
	std::vector<std::string> env = c.env;
	if (env.empty()) {
		for (char **e = environ; *e != nullptr; e++)
			env.emplace_back(*e);
	}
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

}

bool
address_space_can_be_limited()
{
	return !SANITIZED && EMULATOR.empty();
}

// Asks a child of its own whether the filter can be had and works.
bool
calls_can_fail()
{
	static const bool can = [] {
		const pid_t pid = fork();
		if (pid == 0)
			_exit(make_fail(Fails::Close) && close(STDOUT_FILENO) != 0 && errno == EIO ? 0 : 1);
		int status = -1;
		return pid > 0 && waitpid(pid, &status, 0) == pid && exited_with(status, 0);
	}();
	return can;
}

std::vector<std::string>
messages_from(int fd)
{
	std::vector<std::string> found;
	std::vector<char> buf(1 << 16);

	for (ssize_t n; (n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;)
		found.emplace_back(buf.data(), static_cast<std::size_t>(n));
	return found;
}

bool
exited_with(int status, int code)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == code;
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

bool
killed_by(int status, int sig)
{
	return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

Result
run(const Child &c)
{
	std::vector<std::string> argv_s = command_line(c), env_s = environment(c);
	const std::vector<char *> argv = pointers_to(argv_s), envp = pointers_to(env_s);
	Result res;
	Output o;

	std::FILE *err = c.err < 0 ? private_file() : nullptr;
	if ((c.err < 0 && err == nullptr) || !open_output(c.out, &o)) {
		ADD_FAILURE() << "cannot set up the child's output: " << std::strerror(errno);
		if (err != nullptr)
			std::fclose(err);
		close_output(&o);
		return res;
	}

	timespec deadline = deadline_in(c.seconds);
	std::string limit = "at its deadline of " + seconds(c.seconds);
	const pid_t pid = fork();
	if (pid == 0)
		exec_child(c, o, err != nullptr ? fileno(err) : c.err, argv.data(), envp.data());
	if (pid > 0)
		setpgid(pid, pid);
	// Only the child may hold the write end: a pipe's reader must see
	// the end of it when the child is gone.
	if (o.file == nullptr && o.fd >= 0) {
		close(o.fd);
		o.fd = -1;
	}
	if (pid < 0) {
		ADD_FAILURE() << "fork: " << std::strerror(errno);
	} else {
		if (followed(c.out)) {
			follow(c, pid, o.reader, deadline, &res);
			close(o.reader);
			o.reader = -1;
		}
		if (ends_soon(c.out) && !res.time_up) {
			deadline = earlier(deadline, deadline_in(READER_GONE_SECONDS));
			limit = seconds(READER_GONE_SECONDS) + (c.signal != 0 ?
			    " after it was sent signal " + std::to_string(c.signal) : " after losing its reader");
		}
		res.status = wait_until(pid, deadline, &res);
		if (o.file != nullptr) {
			res.out = read_all(o.file);
			res.bytes = res.out.size();
		}
		if (c.out == Out::Messages) {
			res.messages = messages_from(o.reader);
			for (const std::string &m : res.messages)
				res.bytes += m.size();
		}
		if (err != nullptr)
			res.err = read_all(err);
		if (exited_with(res.status, SETUP_FAILED) || exited_with(res.status, EXEC_FAILED))
			ADD_FAILURE() << "the child could not be set up or started: " << WEXITSTATUS(res.status);
		if (res.time_up && c.time_up_fails)
			ADD_FAILURE() << "the child was killed " << limit << ", after " << res.bytes << " bytes of output";
		if (killed_by(res.status, SIGXFSZ) && o.file_size == 0)
			ADD_FAILURE() << "the child wrote more than " << c.file_size << " bytes into a file and was stopped";
	}
	close_output(&o);
	if (err != nullptr)
		std::fclose(err);
	return res;
}

Result
run(const std::vector<std::string> &args, Out out)
{
	Child c;
	c.argv.insert(c.argv.end(), args.begin(), args.end());
	c.out = out;
	return run(c);
}
