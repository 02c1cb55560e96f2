// SPDX-License-Identifier: BSD-2-Clause

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"

namespace {

const char *
name_of(Capability c)
{
	switch (c) {
	case Capability::Seccomp:
		return "seccomp";
	case Capability::DevFull:
		return "dev-full";
	case Capability::TranslatedLocale:
		return "translated-locale";
	case Capability::Throughput:
		return "throughput";
	}
	return "?";
}

bool
may_lack(Capability c)
{
	std::istringstream list(PLOUGHDRAW_MAY_LACK);
	for (std::string name; list >> name;) {
		if (name == name_of(c))
			return true;
	}
	return false;
}

// Why the test lacks each capability it said it lacks and this build may
// lack, for the skip that follows, which must give one of these reasons.
std::vector<std::string> skip_said;

// Whether a skip's message gives a reason the test said it lacked a
// capability for: a test that said it lacks one and then skips for
// another reason is not skipped for a capability.
bool
said_for(const std::string &message)
{
	return std::any_of(skip_said.begin(), skip_said.end(),
	    [&](const std::string &why) { return message.find(why) != std::string::npos; });
}

// Fails every skip that no missing capability of this build's accounts
// for.  It looks at each test as it ends, while failures still count
// against it, and before the printer, which listens first, calls it
// skipped.
class SkipsOnlyForCapabilities : public testing::EmptyTestEventListener {
	void
	OnTestStart(const testing::TestInfo &) override
	{
		skip_said.clear();
	}

	void
	OnTestEnd(const testing::TestInfo &test) override
	{
		const testing::TestResult &r = *test.result();
		for (int i = 0; i < r.total_part_count(); i++) {
			const testing::TestPartResult &part = r.GetTestPartResult(i);
			if (part.skipped() && !said_for(part.message()))
				ADD_FAILURE() << "skipped, but not for a capability this build may lack: " << part.message();
		}
	}
};

// Listeners hear of a test's end in the reverse of the order they were
// added in, and the printer is added as the tests start; this one, added
// after it, hears first.
class Listening : public testing::Environment {
	void
	SetUp() override
	{
		testing::UnitTest::GetInstance()->listeners().Append(new SkipsOnlyForCapabilities);
	}
};

[[maybe_unused]] testing::Environment *const listening = testing::AddGlobalTestEnvironment(new Listening);

}

void
lacking(Capability c, const std::string &why)
{
	if (may_lack(c) && !why.empty()) {
		skip_said.push_back(why);
		return;
	}
	ADD_FAILURE() << "this machine lacks " << name_of(c) << " (" << why << "), and this build may not: " <<
	    "its PLOUGHDRAW_MAY_LACK is \"" << PLOUGHDRAW_MAY_LACK << "\"";
}

std::string
why_missing(Capability c)
{
	if (c == Capability::Seccomp)
		return why_calls_cannot_fail();
	if (c == Capability::DevFull && access("/dev/full", W_OK) != 0)
		return "there is no /dev/full to write to";
	return "";
}
