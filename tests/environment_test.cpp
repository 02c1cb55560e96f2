// SPDX-License-Identifier: BSD-2-Clause

#include <sys/stat.h>

#include <ftw.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "render.h"

namespace {

const char TRANSLATED[] = "de_DE.UTF-8";

// How far libc gets with TRANSLATED in this process, with the locales
// found through the given LOCPATH, or the system's for none.  The process
// is left in the C locale, as it started.
enum class Locale { Missing, Untranslated, Translated };

Locale
try_locale(const char *locpath)
{
	const std::string english = std::strerror(EBADF);
	const char *const old = std::getenv("LOCPATH");
	const std::string saved = old != nullptr ? old : "";

	if (locpath != nullptr)
		setenv("LOCPATH", locpath, 1);
	const Locale found = std::setlocale(LC_ALL, TRANSLATED) == nullptr ? Locale::Missing :
	    english == std::strerror(EBADF) ? Locale::Untranslated : Locale::Translated;
	std::setlocale(LC_ALL, "C");
	if (old != nullptr)
		setenv("LOCPATH", saved.c_str(), 1);
	else
		unsetenv("LOCPATH");
	return found;
}

// The byte order of this process, which a locale file must share to be
// read: under an emulator, localedef is the host's, which writes its own.
const char *const OWN_BYTE_ORDER = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "--big-endian" : "--little-endian";

// Sets *env to what it takes beyond the system's own for TRANSLATED to
// translate libc's messages, or says why that cannot be had.  Most
// machines have no such locale installed, so one is built into dir, where
// glibc's localedef can build it (Debian: locales, for its sources, and
// libc-l10n, for libc's messages).
bool
translated_locale(const std::string &dir, std::vector<std::string> *env, std::string *why_not)
{
	if (try_locale(nullptr) == Locale::Translated)
		return true;

	Command localedef;
	localedef.path = "/bin/sh";
	localedef.argv = {"sh", "-c", "localedef \"$1\" -i de_DE -f UTF-8 \"$2/$3\"", "sh", OWN_BYTE_ORDER, dir, TRANSLATED};
	localedef.deadline_seconds = 120;
	localedef.file_size = 64 << 20;
	const Outcome built = run(localedef);
	const std::string said = (built.err.text + built.out.text).substr(0, 200);
	switch (try_locale(dir.c_str())) {
	case Locale::Translated:
		*env = {"LOCPATH=" + dir};
		return true;
	case Locale::Untranslated:
		*why_not = std::string("localedef built ") + TRANSLATED + ", but libc's messages are not " +
		    "translated in it (Debian: libc-l10n)";
		return false;
	case Locale::Missing:
		break;
	}
	if (!ended_as(built, exits(0)))
		*why_not = std::string("the system has no ") + TRANSLATED + " that translates libc's " +
		    "messages, and localedef, which would build one, " + ended(built.status) +
		    " and said \"" + said + "\" (Debian: locales and libc-l10n)";
	else
		*why_not = std::string("localedef built ") + TRANSLATED + " in " + dir + ", but this " +
		    "process's C library cannot load it";
	return false;
}

int
remove_one(const char *path, const struct stat *, int, struct FTW *)
{
	return std::remove(path);
}

void
remove_tree(const std::string &dir)
{
	EXPECT_EQ(nftw(dir.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS), 0) << "cannot remove " << dir;
}

struct Setting {
	const char *name;
	std::vector<std::string> env;
};

void
PrintTo(const Setting &s, std::ostream *os)
{
	*os << s.name;
}

// What every run of the program depends on: its arguments and where its
// output goes, never its environment.
struct Probe {
	std::vector<std::string> args;
	Sink out;
};

const Probe PROBES[] = {
	{{}, Sink::Pipe},		// the default count
	{{"4294967300"}, Sink::Pipe},	// a count past the range: its first 64 KiB
	{{"2"}, Sink::Pipe},		// a refusal
	{{}, Sink::ReadOnly},		// a failed write, and libc's reason in English
};

const std::vector<std::string> PLAIN = {"PATH=/nonexistent"};

Outcome
probe(const Probe &p, const std::vector<std::string> &env)
{
	Command c = ploughdraw(p.args);
	if (p.out == Sink::Pipe)
		c.out = {Sink::Pipe, Reading::Keep, 1 << 16};
	else
		c.out.sink = p.out;
	c.env = env;
	return run(c);
}

class Environment : public testing::TestWithParam<Setting> {};

// A variable the program might be tempted to read, or a locale that it
// might take up, changes none of its bytes, its messages or its exit
// status.  The messages are the program's own, fixed texts, and the reason
// in them is the C library's, in English.
TEST_P(Environment, ChangesNothing)
{
	std::vector<std::string> env = GetParam().env;
	const bool localised = std::any_of(env.begin(), env.end(),
	    [](const std::string &v) { return v.find(TRANSLATED) != std::string::npos; });
	std::string dir, why_not;
	if (localised) {
		dir = scratch_dir() + "/ploughdraw-locale-XXXXXX";
		ASSERT_NE(mkdtemp(dir.data()), nullptr) << dir << ": " << std::strerror(errno);
		std::vector<std::string> extra;
		const bool had = translated_locale(dir, &extra, &why_not);
		env.insert(env.end(), extra.begin(), extra.end());
		if (!had) {
			remove_tree(dir);
			lacking(Capability::TranslatedLocale, why_not);
			GTEST_SKIP() << why_not;
		}
	}

	for (const Probe &p : PROBES) {
		SCOPED_TRACE((p.args.empty() ? "no argument" : p.args[0]) +
		    std::string(p.out == Sink::ReadOnly ? ", standard output read-only" : ""));
		const Outcome plain = probe(p, PLAIN), changed = probe(p, env);
		EXPECT_TRUE(same_text(changed.out.text, plain.out.text));
		EXPECT_TRUE(same_text(changed.err.text, plain.err.text));
		EXPECT_EQ(ended(changed.status), ended(plain.status));
		if (HasFailure())
			break;
	}
	if (localised)
		remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, Environment, testing::Values(
    Setting{"terminal", {"COLUMNS=10", "LINES=2", "TERM=dumb"}},
    Setting{"posixly_correct", {"POSIXLY_CORRECT=1"}},
    Setting{"wheels_variable", {"PLOUGHDRAW_WHEELS=5"}},
    Setting{"lc_all", {std::string("LC_ALL=") + TRANSLATED}},
    Setting{"lang", {std::string("LANG=") + TRANSLATED}},
    Setting{"lc_messages", {std::string("LC_MESSAGES=") + TRANSLATED}},
    // A locale that no system has must not stop the program either.
    Setting{"missing_locale", {"LANG=xx_NOWHERE.UTF-8", "LC_ALL=xx_NOWHERE.UTF-8"}}),
    [](const testing::TestParamInfo<Setting> &info) { return std::string(info.param.name); });

// On a terminal the picture is the same bytes as anywhere else: no colour,
// no wrapping to the width.  The terminal passes them through unchanged.
TEST(Terminal, GetsThePlainPicture)
{
	Command c = ploughdraw({});
	c.out = {Sink::Terminal, Reading::Keep, FILE_SIZE_NET};
	const Outcome res = run(c);

	EXPECT_TRUE(same_text(res.out.text, render(7)));
	EXPECT_TRUE(same_text(res.err.text, ""));
	EXPECT_TRUE(ended_as(res, exits(EXIT_SUCCESS)));
}

struct Interruption {
	const char *name;
	int sig;
};

void
PrintTo(const Interruption &i, std::ostream *os)
{
	*os << i.name;
}

class Signals : public testing::TestWithParam<Interruption> {};

// Ctrl-C, kill and a hang-up end the program as they end any other, in
// the middle of a picture of about 21 GB: by the signal itself, which is
// how a shell tells an interrupted command from a failed one.  It may
// write what it had buffered, but no more.
TEST_P(Signals, EndTheProgramAtOnce)
{
	const Interruption &i = GetParam();
	Command c = ploughdraw({"2147483647"});
	c.out = {Sink::Pipe, Reading::Keep, MIN_BLOCK, i.sig};
	const Outcome res = run(c);

	EXPECT_TRUE(same_text(res.out.text, "         r" + std::string(MIN_BLOCK - 10, '-')));
	EXPECT_TRUE(same_text(res.err.text, ""));
	EXPECT_TRUE(ended_as(res, dies_of(i.sig)));
}

INSTANTIATE_TEST_SUITE_P(Table, Signals, testing::Values(
    Interruption{"interrupt", SIGINT},
    Interruption{"terminate", SIGTERM},
    Interruption{"hang_up", SIGHUP}),
    [](const testing::TestParamInfo<Interruption> &info) { return std::string(info.param.name); });

}
