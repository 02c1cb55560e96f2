// SPDX-License-Identifier: BSD-2-Clause

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "scratch.h"

// Makes unnamed temporary files, from directory choice through descriptor to stdio stream, and
// reads them back whole.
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
	// Fills in the X's within path itself, so unlink below gets the real name.
	const int fd = mkstemp(path.data());
	if (fd >= 0)
		unlink(path.c_str());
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
		// close may overwrite the errno that fdopen left for the caller.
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

	// A stream just written to must be repositioned before it is read.
	std::rewind(f);
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
		s.append(buf, n);
	EXPECT_FALSE(std::ferror(f));
	return s;
}
