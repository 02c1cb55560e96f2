// SPDX-License-Identifier: BSD-2-Clause

#include <sys/resource.h>
#include <sys/stat.h>

#include <ftw.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "expected.h"
#include "scratch.h"
#include "table.h"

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
	const Outcome built = run(localedef, {BY_THE_TEST, BY_THE_TEST});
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
	// localedef ends in success with a file cut short at the limit.
	struct rlimit l;
	if (getrlimit(RLIMIT_FSIZE, &l) == 0 && l.rlim_cur < *localedef.file_size)
		*why_not += "; this test inherited a limit of " + std::to_string(l.rlim_cur) + " bytes on the " +
		    "files it writes, under which localedef may have left the locale cut short";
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

// What every run of the program depends on: its arguments and where its
// output goes, never its environment.  Each probe says what must come of
// it: the start of a picture, or all of it, on standard output, and a
// message on standard error.
struct Probe {
	const char *what;
	std::vector<std::string> args;
	Sink out, err;
	std::optional<long long> wheels;	// the picture on standard output, if any
	bool cut;		// only its start is read, and the reader leaves
	std::string message;
	Ending ending;
};

const Probe PROBES[] = {
	{"the default count", {}, Sink::Pipe, Sink::File, 7, false, "", exits(EXIT_SUCCESS)},
	{"a count past the range, its first 64 KiB", {"4294967300"}, Sink::Pipe, Sink::File, INT_MAX, true, "",
	    dies_of(SIGPIPE)},
	{"a refusal", {"2"}, Sink::Pipe, Sink::File, std::nullopt, false, REFUSAL, exits(EXIT_FAILURE)},
	{"a failed write, with libc's reason in English", {}, Sink::ReadOnly, Sink::File, std::nullopt, false,
	    write_error(EBADF), exits(EXIT_FAILURE)},
	// A program may translate its messages only where a person reads them.
	{"a failed write, told to a terminal", {}, Sink::Closed, Sink::Terminal, std::nullopt, false,
	    write_error(EBADF), exits(EXIT_FAILURE)},
};

void
expect_probe(const Probe &p, const std::vector<std::string> &env)
{
	SCOPED_TRACE(p.what);
	Command c = ploughdraw(p.args);
	if (p.out == Sink::Pipe) {
		c.out = {Sink::Pipe, Reading::Keep, 1 << 16};
		c.out.picture_of = p.wheels;
	} else {
		c.out.sink = p.out;
	}
	if (p.err == Sink::Terminal)
		c.err = {Sink::Terminal, Reading::Keep, FILE_SIZE_NET};
	c.env = env;
	const Outcome res = run(c, {p.message, p.ending});

	if (!p.wheels)
		EXPECT_TRUE(same_text(res.out.text, ""));
	else
		EXPECT_TRUE(p.cut ? res.out.picture->prefix() : res.out.picture->whole());
}

void
PrintTo(const Setting &s, std::ostream *os)
{
	*os << s.name;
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
		expect_probe(p, env);
		if (HasFailure())
			break;
	}
	if (localised)
		remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, Environment, testing::Values(
    // Nothing at all, not even PATH.
    Setting{"empty", {}},
    Setting{"terminal", {"COLUMNS=10", "LINES=2", "TERM=dumb"}},
    // Names a program might look up for a count, a width or a switch,
    // each with a value it would act on.
    Setting{"crowded", {"WHEELS=5", "PLOUGHDRAW_WHEELS=5", "PLOUGHDRAW_DEBUG=1", "DEBUG=1", "COLUMNS=33",
	"LINES=5", "TERM=xterm-256color", "POSIXLY_CORRECT=1", "NO_COLOR=", "CLICOLOR_FORCE=1"}},
    Setting{"posixly_correct", {"POSIXLY_CORRECT=1"}},
    Setting{"wheels_variable", {"PLOUGHDRAW_WHEELS=5"}},
    Setting{"lc_all", {std::string("LC_ALL=") + TRANSLATED}},
    Setting{"lang", {std::string("LANG=") + TRANSLATED}},
    Setting{"lc_messages", {std::string("LC_MESSAGES=") + TRANSLATED}},
    // A locale that no system has must not stop the program either.
    Setting{"missing_locale", {"LANG=xx_NOWHERE.UTF-8", "LC_ALL=xx_NOWHERE.UTF-8"}}),
    row_name<Setting>);

// A home of the kind a program might look in for a default, holding the
// names such a program might give its file, each asking for five wheels.
std::string
home_with_dotfiles()
{
	std::string home = scratch_dir() + "/ploughdraw-home-XXXXXX";
	if (mkdtemp(home.data()) == nullptr) {
		ADD_FAILURE() << home << ": " << std::strerror(errno);
		return "";
	}
	const std::string config = home + "/.config", own = config + "/ploughdraw";
	EXPECT_EQ(mkdir(config.c_str(), 0700), 0) << config << ": " << std::strerror(errno);
	EXPECT_EQ(mkdir(own.c_str(), 0700), 0) << own << ": " << std::strerror(errno);
	for (const char *name : {"/.ploughdrawrc", "/.ploughdraw", "/.ploughdraw.conf", "/.tractorrc",
	    "/.config/ploughdrawrc", "/.config/ploughdraw/config", "/.config/ploughdraw/ploughdrawrc"}) {
		std::FILE *const f = std::fopen((home + name).c_str(), "w");
		EXPECT_NE(f, nullptr) << home + name << ": " << std::strerror(errno);
		if (f != nullptr) {
			std::fputs("5\nwheels=5\nwheels = 5\nWHEELS=5\n", f);
			std::fclose(f);
		}
	}
	return home;
}

// Everything besides the argument that a program might read, at once and
// each set against it: sizes of the terminal, colour asked for, a
// translated locale in every variable, POSIX's strictness, a TMPDIR that
// cannot be written (even by root: it is not a directory), a home with
// dotfiles, and standard input and output terminals, with a count typed on
// the input.  Each run must be what the same run is with nothing around it:
// an empty environment, /dev/null for input, and a pipe or a file for
// output.  The locale is the translated one where this machine has it or
// can build it; where it cannot, the rows of Table/Environment skip for
// it, and this test holds all the rest all the same.
TEST(Everything, ChangesNothingButTheArgument)
{
	const std::string home = home_with_dotfiles();
	ASSERT_FALSE(home.empty());
	std::string locales = scratch_dir() + "/ploughdraw-locale-XXXXXX", why_not;
	ASSERT_NE(mkdtemp(locales.data()), nullptr) << locales << ": " << std::strerror(errno);
	std::vector<std::string> crowded;
	translated_locale(locales, &crowded, &why_not);
	const std::string de = TRANSLATED;
	crowded.insert(crowded.end(), {
		"COLUMNS=20", "LINES=3", "TERM=xterm-256color", "COLORTERM=truecolor", "FORCE_COLOR=1",
		"CLICOLOR_FORCE=1", "CLICOLOR=1", "LANG=" + de, "LC_ALL=" + de, "LC_MESSAGES=" + de,
		"LC_CTYPE=" + de, "LC_NUMERIC=" + de, "LANGUAGE=de", "POSIXLY_CORRECT=1", "TMPDIR=/dev/null",
		"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "WHEELS=5", "PLOUGHDRAW_WHEELS=5",
		"PATH=/usr/bin:/bin",
	});

	// Counts wider than the terminal and past what a program might send to
	// a file first, one with letters after it, a refusal, and a picture
	// that cannot be written; the messages go to a terminal.
	struct Run {
		std::vector<std::string> args;
		long long wheels;	// drawn, or 0
		std::string message;
	};
	const std::vector<Run> runs = {
		{{}, 7, ""}, {{"100abc"}, 100, ""}, {{"1000000"}, 1000000, ""}, {{"2"}, 0, REFUSAL},
		{{"9"}, 0, write_error(EBADF)},
	};
	for (const Run &r : runs) {
		SCOPED_TRACE(r.args.empty() ? std::string("no argument") : r.args[0]);
		Command clean = ploughdraw(r.args), busy = ploughdraw(r.args);
		busy.env = crowded;
		busy.in = Input::Terminal;
		if (r.wheels == 0) {
			// A refusal leaves its output empty; a write error has none.
			clean.out.sink = busy.out.sink = r.message == REFUSAL ? Sink::File : Sink::Closed;
			busy.err = {Sink::Terminal, Reading::Keep, FILE_SIZE_NET};
		} else {
			clean.out = {Sink::Pipe, Reading::Count};
			clean.out.picture_of = r.wheels;
			busy.out = {Sink::Terminal, Reading::Count};
			busy.out.picture_of = r.wheels;
		}
		// A terminal is read as it comes, so the test judges both runs
		// itself, alike.
		const Outcome c = run(clean, {BY_THE_TEST, BY_THE_TEST}), b = run(busy, {BY_THE_TEST, BY_THE_TEST});

		for (const Outcome *o : {&c, &b}) {
			SCOPED_TRACE(o == &c ? "with nothing around it" : "with everything set");
			if (r.wheels == 0) {
				EXPECT_EQ(o->out.bytes, 0u) << excerpt(o->out.text, 0);
			} else {
				EXPECT_TRUE(o->out.picture->whole());
			}
			EXPECT_TRUE(same_text(o->err.text, r.message));
			EXPECT_TRUE(ended_as(*o, exits(r.message.empty() ? EXIT_SUCCESS : EXIT_FAILURE)));
		}
		EXPECT_EQ(b.status, c.status);
		if (HasFailure())
			break;
	}
	remove_tree(home);
	remove_tree(locales);
}

}
