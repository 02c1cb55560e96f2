// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "render.h"

extern char **environ;

namespace {

// Statuses a child uses for its own failures before ploughdraw runs, which
// ends only with 0, 1 or a signal.
constexpr int SETUP_FAILED = 125;
constexpr int EXEC_FAILED = 127;

// Far above any picture a test captures (a few hundred bytes), far below
// the 21 GB of a runaway count, and small enough to print when it fails.
constexpr rlim_t FILE_SIZE_CAP = 1 << 16;

constexpr int TIME_LIMIT_SECONDS = 10;

struct Output {
	int fd = -1;		// the child's stdout; -1 for none
	int reader = -1;	// a pipe's read end that the test keeps
	std::FILE *file = nullptr;	// a captured file
	rlim_t file_size = FILE_SIZE_CAP;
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
private_tmpfile()
{
	std::FILE *f = std::tmpfile();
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
// stdio block then finds no room, but the short flush that ends a picture
// still goes through, which leaves the stream's error flag as the only
// trace of the blocks that were lost.
bool
fill_but_half_a_page(int w, int r)
{
	char page[4096] = {};

	if (fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK) != 0)
		return false;
	while (write(w, page, sizeof page) > 0)
		continue;
	return errno == EAGAIN && read(r, page, sizeof page) == sizeof page &&
	    write(w, page, sizeof page / 2) == sizeof page / 2;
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
		if ((o->file = private_tmpfile()) == nullptr)
			return false;
		o->fd = fileno(o->file);
		if (how == Out::FileSizeLimit) {
			o->file_size = FILE_SIZE_LIMIT;
			o->ignore_sigxfsz = true;
		}
		return true;
	case Out::Prefix:
	case Out::FullNonBlockingPipe:
		if (!private_pipe(p))
			return false;
		o->reader = p[0];
		o->fd = p[1];
		return how == Out::Prefix || fill_but_half_a_page(o->fd, o->reader);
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

int
ms_left(const timespec &deadline)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	const long long ms = (deadline.tv_sec - now.tv_sec) * 1000LL +
	    (deadline.tv_nsec - now.tv_nsec) / 1000000;
	return static_cast<int>(std::clamp(ms, 0LL, 1000000LL));
}

// Reads up to limit bytes, or less if the child closes its end or time
// runs out.
std::string
read_prefix(int fd, std::size_t limit, const timespec &deadline)
{
	std::string s;
	char buf[8192];

	while (s.size() < limit) {
		pollfd p = {fd, POLLIN, 0};
		const int ready = poll(&p, 1, ms_left(deadline));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		const ssize_t n = read(fd, buf, std::min(sizeof buf, limit - s.size()));
		if (n <= 0)
			break;
		s.append(buf, static_cast<std::size_t>(n));
	}
	return s;
}

// Waits for the child until the deadline, then kills its whole process
// group, so that a program that does not stop fails the test instead of
// hanging the suite.
int
wait_until(pid_t pid, const timespec &deadline, long *max_rss_kb)
{
	const timespec tick = {0, 2 * 1000 * 1000};
	struct rusage usage {};
	int status = -1;

	while (wait4(pid, &status, WNOHANG, &usage) == 0) {
		if (ms_left(deadline) == 0) {
			kill(-pid, SIGKILL);
			wait4(pid, &status, 0, &usage);
			ADD_FAILURE() << "the child did not end within " << TIME_LIMIT_SECONDS << " seconds";
			break;
		}
		nanosleep(&tick, nullptr);
	}
	*max_rss_kb = usage.ru_maxrss;
	return status;
}

[[noreturn]] void
exec_child(const Child &c, const Output &o, int err, char *const argv[], char *const envp[])
{
	setpgid(0, 0);
	if (o.fd >= 0 ? dup2(o.fd, STDOUT_FILENO) < 0 : close(STDOUT_FILENO) != 0 && errno != EBADF)
		_exit(SETUP_FAILED);
	if (dup2(err, STDERR_FILENO) < 0)
		_exit(SETUP_FAILED);
	const struct rlimit size = {o.file_size, o.file_size};
	if (setrlimit(RLIMIT_FSIZE, &size) != 0)
		_exit(SETUP_FAILED);
	std::signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
	std::signal(SIGXFSZ, o.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
	execve(c.path.c_str(), argv, envp);
	_exit(EXEC_FAILED);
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
exited_with(int status, int code)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool
killed_by(int status, int sig)
{
	return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

Result
run(const Child &c)
{
	std::vector<std::string> argv_s = c.argv, env_s = c.env;
	const std::vector<char *> argv = pointers_to(argv_s), envp = pointers_to(env_s);
	Result res;
	Output o;

	std::FILE *err = c.err < 0 ? private_tmpfile() : nullptr;
	if ((c.err < 0 && err == nullptr) || !open_output(c.out, &o)) {
		ADD_FAILURE() << "cannot set up the child's output: " << std::strerror(errno);
		if (err != nullptr)
			std::fclose(err);
		close_output(&o);
		return res;
	}

	const timespec deadline = deadline_in(TIME_LIMIT_SECONDS);
	const pid_t pid = fork();
	if (pid == 0)
		exec_child(c, o, err != nullptr ? fileno(err) : c.err, argv.data(),
		    c.env.empty() ? environ : envp.data());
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
		if (c.out == Out::Prefix) {
			res.out = read_prefix(o.reader, c.prefix, deadline);
			close(o.reader);
			o.reader = -1;
		}
		res.status = wait_until(pid, deadline, &res.max_rss_kb);
		if (o.file != nullptr)
			res.out = read_all(o.file);
		if (err != nullptr)
			res.err = read_all(err);
		if (exited_with(res.status, SETUP_FAILED) || exited_with(res.status, EXEC_FAILED))
			ADD_FAILURE() << "the child could not be set up or started: " << WEXITSTATUS(res.status);
		if (killed_by(res.status, SIGXFSZ) && !o.ignore_sigxfsz)
			ADD_FAILURE() << "the child wrote more than " << FILE_SIZE_CAP << " bytes into a file and was stopped";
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
