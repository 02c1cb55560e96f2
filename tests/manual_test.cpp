// SPDX-License-Identifier: BSD-2-Clause

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"

namespace {

struct Example {
	std::string command;
	std::string output;
};

// Undoes the one escape the examples need: \e is a backslash.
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

// The literal displays of the EXAMPLES section that start with a "$ "
// command line; the lines after it are what the command prints.
std::vector<Example>
examples(const char *path)
{
	std::ifstream page(path);
	std::vector<Example> found;
	bool in_section = false, first_line = false, in_example = false;

	for (std::string line; std::getline(page, line);) {
		if (line.rfind(".Sh ", 0) == 0) {
			in_section = line == ".Sh EXAMPLES";
		} else if (!in_section) {
			continue;
		} else if (line.rfind(".Bd -literal", 0) == 0) {
			first_line = true;
		} else if (line == ".Ed") {
			in_example = false;
		} else if (first_line) {
			first_line = false;
			in_example = line.rfind("$ ", 0) == 0;
			if (in_example)
				found.push_back({unescape(line.substr(2)), ""});
		} else if (in_example) {
			found.back().output += unescape(line) + "\n";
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

}

// The manual's examples run against the program just built, with their
// standard error folded in, must print what the manual says they print.
TEST(Manual, ExamplesRunAsWritten)
{
	const std::string binary = PLOUGHDRAW_BINARY;
	const std::string path = "PATH=" + quoted(binary.substr(0, binary.rfind('/'))) + ":\"$PATH\"; export PATH\n";

	const std::vector<Example> found = examples(PLOUGHDRAW_MANUAL);
	ASSERT_FALSE(found.empty()) << "no examples found in " << PLOUGHDRAW_MANUAL;
	for (const Example &e : found) {
		SCOPED_TRACE(e.command);
		Child sh;
		sh.path = "/bin/sh";
		sh.argv = {"sh", "-c", path + "{ " + e.command + "\n} 2>&1"};
		const Result res = run(sh);

		EXPECT_EQ(res.out, e.output);
		EXPECT_EQ(res.err, "");
		EXPECT_TRUE(exited_with(res.status, 0)) << res.status;
	}
}
