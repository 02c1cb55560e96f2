// SPDX-License-Identifier: BSD-2-Clause

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "expected.h"

namespace {

struct Example {
	std::string command;
	std::string output;
};

std::vector<std::string>
lines_of(const char *path)
{
	std::ifstream file(path);
	std::vector<std::string> lines;
	for (std::string line; std::getline(file, line);)
		lines.push_back(line);
	EXPECT_FALSE(lines.empty()) << "nothing read from " << path;
	return lines;
}

bool
starts_with(const std::string &s, const std::string &prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}

// Undoes the one escape the manual's examples need: \e is a backslash.
std::string
unescape(const std::string &line)
{
	std::string s;
	for (std::size_t i = 0; i < line.size(); i++) {
		if (line.compare(i, 2, "\\e") == 0) {
			s += '\\';
			i++;
		} else {
			s += line[i];
		}
	}
	return s;
}

// The literal displays of the manual's EXAMPLES section that start with a
// "$ " command line; the lines after it are what the command prints.
std::vector<Example>
manual_examples()
{
	std::vector<Example> found;
	bool in_section = false, first_line = false, in_example = false;

	for (const std::string &line : lines_of(PLOUGHDRAW_MANUAL)) {
		if (starts_with(line, ".Sh ")) {
			in_section = line == ".Sh EXAMPLES";
		} else if (!in_section) {
			continue;
		} else if (starts_with(line, ".Bd -literal")) {
			first_line = true;
		} else if (line == ".Ed") {
			in_example = false;
		} else if (first_line) {
			first_line = false;
			in_example = starts_with(line, "$ ");
			if (in_example)
				found.push_back({unescape(line.substr(2)), ""});
		} else if (in_example) {
			found.back().output += unescape(line) + "\n";
		}
	}
	return found;
}

// The README's code blocks, fenced or indented by four spaces, that start
// with a "$ " command line; the lines after it are what the command prints.
std::vector<Example>
readme_examples()
{
	const std::string indent = "    ";
	std::vector<Example> found;
	bool fenced = false, first_line = true, in_example = false;

	for (const std::string &line : lines_of(PLOUGHDRAW_README)) {
		const bool indented = starts_with(line, indent);
		if (starts_with(line, "```") || (!fenced && !indented)) {
			fenced = fenced != starts_with(line, "```");
			first_line = true;
			in_example = false;
			continue;
		}
		const std::string text = fenced ? line : line.substr(indent.size());
		if (first_line) {
			first_line = false;
			in_example = starts_with(text, "$ ");
			if (in_example)
				found.push_back({text.substr(2), ""});
		} else if (in_example) {
			found.back().output += text + "\n";
		}
	}
	return found;
}

// Puts s in single quotes for the shell.
std::string
quoted(const std::string &s)
{
	std::string q = "'";
	for (const char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

// Runs each example in the shell against the program just built, with its
// standard error folded in: it must print what the document says it
// prints, and end well.
void
run_examples(const std::vector<Example> &found)
{
	const std::string path = "PATH=" + quoted(PLOUGHDRAW_ON_PATH) + ":\"$PATH\"; export PATH\n";
	std::string not_run;

	for (const Example &e : found) {
		SCOPED_TRACE(e.command);
		if (e.command.find("/dev/full") != std::string::npos) {
			const std::string why = why_missing(Capability::DevFull);
			if (!why.empty()) {
				lacking(Capability::DevFull, why);
				not_run += "\n  " + e.command + ": " + why;
				continue;
			}
		}
		Command sh;
		sh.path = "/bin/sh";
		sh.argv = {"sh", "-c", path + "{ " + e.command + "\n} 2>&1"};
		const Outcome res = run(sh);

		EXPECT_TRUE(same_text(res.out.text, e.output));
		EXPECT_TRUE(same_text(res.err.text, ""));
		EXPECT_TRUE(ended_as(res, exits(0)));
	}
	if (!not_run.empty() && !testing::Test::HasFailure())
		GTEST_SKIP() << "the other examples passed; these did not run:" << not_run;
}

}

TEST(Manual, ExamplesRunAsWritten)
{
	const std::vector<Example> found = manual_examples();
	ASSERT_FALSE(found.empty()) << "no examples found in " << PLOUGHDRAW_MANUAL;
	run_examples(found);
}

// Every command line shown in the README, wherever it stands, must be one
// of the examples found, so that none goes unrun for want of being
// recognised.
TEST(Readme, ExamplesRunAsWritten)
{
	const std::vector<Example> found = readme_examples();
	for (const std::string &line : lines_of(PLOUGHDRAW_README)) {
		const std::size_t dollar = line.find_first_not_of(' ');
		if (dollar == std::string::npos || line.compare(dollar, 2, "$ ") != 0)
			continue;
		const std::string command = line.substr(dollar + 2);
		EXPECT_TRUE(std::any_of(found.begin(), found.end(),
		    [&](const Example &e) { return e.command == command; })) << "not run: " << line;
	}
	ASSERT_FALSE(found.empty()) << "no examples found in " << PLOUGHDRAW_README;
	run_examples(found);
}
