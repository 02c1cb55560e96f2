// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render.h"
#include "tractor.h"

const char REFUSAL[] = "ploughdraw: ERROR!! Tractors must have at least four wheels!! FOOL!\n";
static_assert(sizeof REFUSAL - 1 == 68, "the refusal is 67 characters and a line feed");

std::string
write_error(int error)
{
	return std::string("ploughdraw: write error: ") + std::strerror(error) + "\n";
}

std::string
scratch_dir()
{
	const char *const tmpdir = std::getenv("TMPDIR");
	return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

int
scratch_fd()
{
	std::string path = scratch_dir() + "/ploughdraw-XXXXXX";
	const int fd = mkstemp(path.data());
	if (fd >= 0) {
		fcntl(fd, F_SETFD, FD_CLOEXEC);
		unlink(path.c_str());
	}
	return fd;
}

std::FILE *
scratch_file()
{
	const int fd = scratch_fd();
	if (fd < 0)
		return nullptr;
	std::FILE *const f = fdopen(fd, "w+");
	if (f == nullptr) {
		const int saved = errno;
		close(fd);
		errno = saved;
	}
	return f;
}

std::string
read_all(std::FILE *f)
{
	std::string s;
	char buf[8192];

	std::rewind(f);
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
		s.append(buf, n);
	EXPECT_FALSE(std::ferror(f));
	return s;
}

namespace {

// Far more than any picture drawn in this process, 100000 wheels at most.
constexpr rlim_t RENDER_SIZE_CAP = 64 << 20;

// A run length gone wrong can make a picture endless, and drawn here into
// a file it would fill the disk.  Under this limit the kernel ends the test
// by SIGXFSZ instead, a moment after the file passes the cap.  Children
// set limits of their own, all lower.  The hard limit comes down with the
// soft one: only root may raise a hard limit again, and under an emulator
// a 32-bit rlim_t reads a large inherited one as infinite, which setting it
// back would try to do.
bool
cap_file_size()
{
	struct rlimit size;
	if (getrlimit(RLIMIT_FSIZE, &size) != 0)
		return false;
	size.rlim_max = std::min(size.rlim_max, RENDER_SIZE_CAP);
	size.rlim_cur = std::min(size.rlim_cur, size.rlim_max);
	return setrlimit(RLIMIT_FSIZE, &size) == 0;
}

// Draws into f with this process's own standard output and error pointed
// at stray, so that a renderer that writes there whatever stream it is
// given leaves a short failure instead of megabytes in the test's log.
bool
draw_aside(int wheels, std::FILE *f, std::FILE *stray)
{
	std::fflush(stdout);
	std::fflush(stderr);
	const int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
	bool aside = out >= 0 && err >= 0 && dup2(fileno(stray), STDOUT_FILENO) >= 0 &&
	    dup2(fileno(stray), STDERR_FILENO) >= 0;
	if (aside)
		print_tractor(wheels, f);
	std::fflush(stdout);
	std::fflush(stderr);
	if (out >= 0)
		aside = dup2(out, STDOUT_FILENO) >= 0 && aside;
	if (err >= 0)
		aside = dup2(err, STDERR_FILENO) >= 0 && aside;
	close(out);
	close(err);
	return aside;
}

}

std::string
render(int wheels)
{
	static const bool capped = cap_file_size();
	if (!capped) {
		ADD_FAILURE() << "cannot limit the size of the files this test writes";
		return {};
	}
	std::FILE *const f = scratch_file(), *const stray = scratch_file();
	std::string s;
	if (f == nullptr || stray == nullptr)
		ADD_FAILURE() << "cannot make a scratch file in " << scratch_dir() << ": " << std::strerror(errno);
	else if (!draw_aside(wheels, f, stray))
		ADD_FAILURE() << "cannot point standard output and error aside: " << std::strerror(errno);
	else
		s = read_all(f);
	if (stray != nullptr) {
		EXPECT_TRUE(same_text(read_all(stray), "")) << "what the renderer wrote to the test's own standard output or error";
		std::fclose(stray);
	}
	if (f != nullptr)
		std::fclose(f);
	return s;
}

std::string
excerpt(const std::string &s, std::size_t at)
{
	const char digits[] = "0123456789abcdef";
	const std::size_t from = at < 16 ? 0 : at - 16;
	std::string e;

	for (const char c : s.substr(from, 256)) {
		const unsigned char u = static_cast<unsigned char>(c);
		if (c == '\n')
			e += "\\n";
		else if (c == '\\' || c == '"')
			e += std::string("\\") + c;
		else if (u >= ' ' && u <= '~')
			e += c;
		else
			e += std::string("\\x") + digits[u >> 4] + digits[u & 15];
	}
	return "\"" + e + "\"";
}

testing::AssertionResult
same_text(const std::string &got, const std::string &expected)
{
	std::size_t at = 0;
	while (at < got.size() && at < expected.size() && got[at] == expected[at])
		at++;
	if (at == got.size() && at == expected.size())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << got.size() << " bytes where " <<
	    expected.size() << " were expected, first differing at byte " << at <<
	    ":\n  got      " << excerpt(got, at) << "\n  expected " << excerpt(expected, at);
}
