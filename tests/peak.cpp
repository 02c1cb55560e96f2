// SPDX-License-Identifier: BSD-2-Clause

// peak FILE PATH ARGV0 [ARG ...]: runs PATH with the arguments ARGV0 ARG ...,
// writes the peak resident size of that child alone, in kilobytes, to FILE,
// and ends as the child ended.  A child's peak counts the image it was
// forked from, so the harness starts a child whose peak it judges through
// this small process rather than forking it from the test process, whose
// image is large and, under an emulator, grows from one child to the next.
// FILE is opened only once the child is gone, so the child holds nothing
// but what the harness gave it.

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int
main(int argc, char *argv[])
{
	if (argc < 4) {
		std::fputs("usage: peak file path argv0 [arg ...]\n", stderr);
		return 2;
	}
	const pid_t pid = fork();
	if (pid < 0) {
		std::perror("peak: fork");
		return 2;
	}
	if (pid == 0) {
		execv(argv[2], argv + 3);
		std::perror("peak: exec");
		_exit(127);
	}

	int status;
	struct rusage usage;
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR) {
			std::perror("peak: waitpid");
			return 2;
		}
	}
	if (getrusage(RUSAGE_CHILDREN, &usage) != 0) {
		std::perror("peak: getrusage");
		return 2;
	}
	std::FILE *const f = std::fopen(argv[1], "w");
	if (f == nullptr || std::fprintf(f, "%ld\n", static_cast<long>(usage.ru_maxrss)) < 0 || std::fclose(f) != 0) {
		std::perror("peak: cannot write the peak");
		return 2;
	}
	// The child's death by a signal becomes this process's own, so that
	// the harness sees the program's ending, not a status standing for it.
	if (WIFSIGNALED(status)) {
		std::signal(WTERMSIG(status), SIG_DFL);
		std::raise(WTERMSIG(status));
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
