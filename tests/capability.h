// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_CAPABILITY_H
#define PLOUGHDRAW_TESTS_CAPABILITY_H

#include <string>

// What a machine may lack that some tests need.  A build names those its
// platform may lack in PLOUGHDRAW_MAY_LACK; a test that needs one the
// machine lacks is skipped there, and fails on any other build.  A skip for
// any other reason fails the test, so that a skipped test always says
// which capability was missing.
enum class Capability {
	Seccomp,		// seccomp filters, to make one of the program's calls fail
	DevFull,		// a /dev/full that fails every write with ENOSPC
	TranslatedLocale,	// a locale in which libc's messages are translated
	Throughput,		// drawing fast enough to follow a 4 GiB line within its safety net
};

// Says that the test lacks c, for why.  Where this build may lack it, the
// test may then be skipped, with a message that gives why; where it may
// not, the test fails here.
void lacking(Capability c, const std::string &why);

// Why this machine lacks seccomp filters or /dev/full, or empty if it has
// them.  The tests that need a translated locale or throughput find out for
// themselves.  A test that finds one missing tells lacking() before it
// skips.
std::string why_missing(Capability c);

#endif
