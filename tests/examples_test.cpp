// SPDX-License-Identifier: BSD-2-Clause

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability.h"
#include "child.h"
#include "expected.h"

// The one reader of the documents: the README, the manual, HACKING.md and
// NEWS.  What they show the program doing, the suite runs; what they name
// (the manual's name and synopsis, paths, prefixes, presets, tests, cache
// variables), it holds to what there is.

namespace {

struct Example {
	std::string command;
	std::string output;
};

std::vector<std::string>
lines_of(const std::string &path)
{
	std::ifstream file(path);
	std::vector<std::string> lines;
	for (std::string line; std::getline(file, line);)
		lines.push_back(line);
	EXPECT_FALSE(lines.empty()) << "nothing read from " << path;
	return lines;
}

std::string
text_of(const std::string &path)
{
	std::string text;
	for (const std::string &line : lines_of(path))
		text += line + "\n";
	return text;
}

// The files beside the README, at the top of the source tree.
std::string
top(const std::string &name)
{
	const std::string readme = PLOUGHDRAW_README;
	return readme.substr(0, readme.rfind('/') + 1) + name;
}

bool
starts_with(const std::string &s, const std::string &prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}

std::string
lower(std::string s)
{
	for (char &c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

// Undoes the escapes the manual uses in text: \e is a backslash, \& is
// nothing, \- a minus and \(mu a multiplication sign, written x.
std::string
unescape(const std::string &line)
{
	static const std::pair<const char *, const char *> escapes[] = {
		{"\\e", "\\"}, {"\\&", ""}, {"\\-", "-"}, {"\\(mu", "x"},
	};
	std::string s;
	for (std::size_t i = 0; i < line.size();) {
		bool done = false;
		for (const auto &[from, to] : escapes) {
			if (line.compare(i, std::char_traits<char>::length(from), from) == 0) {
				s += to;
				i += std::char_traits<char>::length(from);
				done = true;
				break;
			}
		}
		if (!done)
			s += line[i++];
	}
	return s;
}

// What a document says the program prints on standard error for the cases
// its paragraph names, or its exit status for those its item names.  A
// message may end in "*", for any text.
struct Claim {
	bool message;		// else a status
	std::string where;	// file:line
	std::string context;	// the paragraph before, or the item's text
	std::string text;	// the message, or the status
};

// A word that starts with a "$ " command opens an example, which the suite
// runs; any other display that gives a line of the program's is a message.
struct DocumentRead {
	std::vector<Example> examples;
	std::vector<Claim> claims;
};

// The README: code blocks, fenced or indented by four spaces, and lists of
// exit statuses, "- **N**: text".
DocumentRead
read_readme()
{
	const std::string indent = "    ";
	const std::regex status(R"(^- \*\*([0-9]+)\*\*: (.*)$)");
	DocumentRead r;
	bool fenced = false, first_line = true, in_example = false, fresh = true;
	std::string paragraph;
	int number = 0;

	for (const std::string &line : lines_of(PLOUGHDRAW_README)) {
		number++;
		const std::string where = std::string("README.md:") + std::to_string(number);
		const bool indented = starts_with(line, indent);
		if (starts_with(line, "```") || (!fenced && !indented)) {
			const bool fence = starts_with(line, "```");
			fenced = fenced != fence;
			first_line = true;
			in_example = false;
			if (fence) {
				fresh = true;
				continue;
			}
			std::smatch m;
			if (line.empty()) {
				fresh = true;
				continue;
			}
			if (std::regex_match(line, m, status))
				r.claims.push_back({false, where, m[2], m[1]});
			if (fresh)
				paragraph.clear();
			fresh = false;
			paragraph += " " + line;
			continue;
		}
		const std::string text = fenced ? line : line.substr(indent.size());
		if (first_line) {
			first_line = false;
			in_example = starts_with(text, "$ ");
			if (in_example) {
				r.examples.push_back({text.substr(2), ""});
				continue;
			}
		} else if (in_example) {
			r.examples.back().output += text + "\n";
			continue;
		}
		if (!in_example && starts_with(text, "ploughdraw: "))
			r.claims.push_back({true, where, paragraph, text});
	}
	return r;
}

// The manual: the literal displays of EXAMPLES that start with a "$ "
// command line; elsewhere, a display or a .Dl line that gives a message,
// where an Ar stands for any text; and the items of EXIT STATUS.
DocumentRead
read_manual()
{
	DocumentRead r;
	std::string section, paragraph, item, item_text, item_where;
	bool literal = false, first_line = false, in_example = false, fresh = true;
	int number = 0;
	const auto item_done = [&]() {
		if (!item.empty())
			r.claims.push_back({false, item_where, item_text, item});
		item.clear();
	};

	for (const std::string &line : lines_of(PLOUGHDRAW_MANUAL)) {
		number++;
		const std::string where = std::string("ploughdraw.6:") + std::to_string(number);
		if (starts_with(line, ".\\\""))
			continue;
		if (starts_with(line, ".Sh ")) {
			item_done();
			section = line.substr(4);
			fresh = true;
		} else if (starts_with(line, ".Bd -literal")) {
			literal = first_line = true;
		} else if (line == ".Ed") {
			literal = in_example = false;
			fresh = true;
		} else if (literal) {
			const std::string text = unescape(line);
			if (first_line) {
				first_line = false;
				in_example = section == "EXAMPLES" && starts_with(text, "$ ");
				if (in_example) {
					r.examples.push_back({text.substr(2), ""});
					continue;
				}
			}
			if (in_example)
				r.examples.back().output += text + "\n";
			else if (starts_with(text, "ploughdraw: "))
				r.claims.push_back({true, where, paragraph, text});
		} else if (starts_with(line, ".Dl ")) {
			const std::string text = std::regex_replace(unescape(line.substr(4)),
			    std::regex("Ar [^ ]+.*$"), "*");
			if (starts_with(text, "ploughdraw: "))
				r.claims.push_back({true, where, paragraph, text});
		} else if (section == "EXIT STATUS" && std::regex_match(line, std::regex(R"(\.It [0-9]+)"))) {
			item_done();
			item = line.substr(4);
			item_text.clear();
			item_where = where;
		} else if (std::regex_search(line, std::regex(R"(^\.(El|Bl|Pp|Bd)( |$))"))) {
			item_done();
			fresh = true;
		} else {
			const std::string text = std::regex_replace(unescape(line), std::regex(R"(^\.[A-Z][a-z] *)"), "");
			if (!item.empty())
				item_text += " " + text;
			if (fresh)
				paragraph.clear();
			fresh = false;
			paragraph += " " + text;
		}
	}
	item_done();
	return r;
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

const std::string ON_PATH = "PATH=" + quoted(PLOUGHDRAW_ON_PATH) + ":\"$PATH\"; export PATH\n";

// A shell that runs script with the program first on PATH.
Command
shell(const std::string &script)
{
	Command sh;
	sh.path = "/bin/sh";
	sh.argv = {"sh", "-c", ON_PATH + script};
	return sh;
}

// Runs each example in the shell against the program under test, with its
// standard error folded in: it must print what the document says it
// prints, and end well.
void
run_examples(const std::vector<Example> &found)
{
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
		const Outcome res = run(shell("{ " + e.command + "\n} 2>&1"));

		EXPECT_TRUE(same_text(res.out.text, e.output));
		EXPECT_TRUE(same_text(res.err.text, ""));
		EXPECT_TRUE(ended_as(res, exits(0)));
	}
	if (!not_run.empty() && !testing::Test::HasFailure())
		GTEST_SKIP() << "the other examples passed; these did not run:" << not_run;
}

// The cases the documents give messages and exit statuses for: the words
// that name each, as a regular expression on lower-case text, and a
// command that is that case.
struct Case {
	const char *words;
	const char *command;
};

const Case CASES[] = {
	{"drawn and written", "ploughdraw"},
	{"three or less|refused", "ploughdraw 3"},
	{"cannot take the picture|could not be written|closed descriptor|closed standard output", "ploughdraw >&-"},
	{"cannot take the picture|could not be written|full disk", "ploughdraw > /dev/full"},
};

struct Done {
	const Case *c;
	int status;
	std::string message;	// its one line on standard error, if any
};

// Whether a message the document gives is the one the program printed.
bool
matches(const std::string &given, const std::string &printed)
{
	if (!given.empty() && given.back() == '*')
		return starts_with(printed, given.substr(0, given.size() - 1)) && printed.size() >= given.size();
	return printed == given;
}

void
judge_claims(const char *document, const std::vector<Claim> &claims, const std::vector<Done> &done)
{
	int messages = 0, statuses = 0;
	for (const Claim &claim : claims) {
		(claim.message ? messages : statuses)++;
		SCOPED_TRACE(claim.where);
		std::string named;
		bool printed = false, same = true;
		for (const Done &d : done) {
			if (!std::regex_search(lower(claim.context), std::regex(d.c->words)))
				continue;
			named += std::string("\n  ") + d.c->command + ": " +
			    (claim.message ? d.message : "exit status " + std::to_string(d.status));
			if (claim.message && matches(claim.text, d.message))
				printed = true;
			if (!claim.message && std::to_string(d.status) != claim.text)
				same = false;
		}
		if (named.empty()) {
			ADD_FAILURE() << "the " << (claim.message ? "message \"" : "exit status ") << claim.text <<
			    (claim.message ? "\"" : "") << " is given for no case that the suite knows (see CASES)";
			continue;
		}
		EXPECT_TRUE(claim.message ? printed : same) << "the document gives \"" << claim.text <<
		    "\", where for the cases named there the program gives:" << named;
	}
	EXPECT_GT(messages, 0) << document << " gives no message that the suite can find";
	EXPECT_GT(statuses, 0) << document << " gives no exit status that the suite can find";
}

// The tests that ctest registers, named as it names them.
std::vector<std::string>
test_names()
{
	std::vector<std::string> names;
	const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
	for (int i = 0; i < unit.total_test_suite_count(); i++) {
		const testing::TestSuite &suite = *unit.GetTestSuite(i);
		for (int j = 0; j < suite.total_test_count(); j++)
			names.push_back(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
	}
	return names;
}

// A glob of GoogleTest's filters: * any text, ? any character.
bool
glob(const char *pattern, const char *name)
{
	if (*pattern == '\0')
		return *name == '\0';
	if (*pattern == '*')
		return glob(pattern + 1, name) || (*name != '\0' && glob(pattern, name + 1));
	return *name != '\0' && (*pattern == '?' || *pattern == *name) && glob(pattern + 1, name + 1);
}

// Whether --gtest_filter=filter picks name: one of the patterns before a
// "-", separated by ":", and none of those after it.
bool
picks(const std::string &filter, const std::string &name)
{
	const std::size_t minus = filter.find('-');
	const auto any = [&](const std::string &patterns) {
		std::stringstream in(patterns);
		for (std::string p; std::getline(in, p, ':');)
			if (glob(p.c_str(), name.c_str()))
				return true;
		return false;
	};
	const std::string positive = filter.substr(0, minus);
	return any(positive.empty() ? "*" : positive) &&
	    (minus == std::string::npos || !any(filter.substr(minus + 1)));
}

// The shell words of a command line, as sh would split and unquote them,
// for the plain quoting that the documents' commands use.
std::vector<std::string>
words_of(const std::string &line)
{
	std::vector<std::string> words;
	std::string word;
	bool in_word = false;
	for (std::size_t i = 0; i < line.size(); i++) {
		const char c = line[i];
		if (c == '\'' || c == '"') {
			const std::size_t end = line.find(c, i + 1);
			word += line.substr(i + 1, end - i - 1);
			i = end == std::string::npos ? line.size() : end;
			in_word = true;
		} else if (c == ' ') {
			if (in_word)
				words.push_back(word);
			word.clear();
			in_word = false;
		} else {
			word += c;
			in_word = true;
		}
	}
	if (in_word)
		words.push_back(word);
	return words;
}

// The commands the documents for users and developers give: each indented
// line, and each command in backquotes, split where && joins two.
std::vector<std::pair<std::string, std::string>>
commands()
{
	std::vector<std::pair<std::string, std::string>> found;
	for (const char *name : {"README.md", "HACKING.md"}) {
		int number = 0;
		for (const std::string &line : lines_of(top(name))) {
			number++;
			std::vector<std::string> texts;
			if (starts_with(line, "    "))
				texts.push_back(line.substr(4));
			for (std::size_t at = 0, end; (at = line.find('`', at)) != std::string::npos &&
			    (end = line.find('`', at + 1)) != std::string::npos; at = end + 1) {
				const std::string text = line.substr(at + 1, end - at - 1);
				if (starts_with(text, "cmake ") || starts_with(text, "ctest "))
					texts.push_back(text);
			}
			for (std::string text : texts) {
				const std::string where = std::string(name) + ":" + std::to_string(number);
				for (std::size_t at; (at = text.find(" && ")) != std::string::npos; text = text.substr(at + 4))
					found.push_back({where, text.substr(0, at)});
				found.push_back({where, text});
			}
		}
	}
	return found;
}

// The names of the presets of one kind in CMakePresets.json, its hidden
// ones left out: each object at the top of the array under that key.
std::set<std::string>
presets(const std::string &kind)
{
	const std::string json = text_of(top("CMakePresets.json"));
	std::set<std::string> names;
	std::size_t at = json.find("\"" + kind + "\"");
	if (at == std::string::npos)
		return names;
	at = json.find('[', at);
	int depth = 0;
	std::string object;
	for (; at < json.size(); at++) {
		const char c = json[at];
		if (c == '"') {
			const std::size_t end = json.find('"', at + 1);
			if (depth == 2)
				object += json.substr(at, end - at + 1);
			at = end;
			continue;
		}
		if (c == '[' || c == '{')
			depth++;
		if (c == ']' || c == '}')
			depth--;
		if (depth == 2)
			object += c;
		if (depth == 1 && c == '}') {
			std::smatch m;
			if (std::regex_search(object, m, std::regex(R"re("name":\s*"([^"]*)")re")) &&
			    !std::regex_search(object, std::regex(R"re("hidden":\s*true)re")))
				names.insert(m[1]);
			object.clear();
		}
		if (depth == 0)
			break;
	}
	return names;
}

}

TEST(Manual, ExamplesRunAsWritten)
{
	const DocumentRead manual = read_manual();
	ASSERT_FALSE(manual.examples.empty()) << "no examples found in " << PLOUGHDRAW_MANUAL;
	run_examples(manual.examples);
}

// Every command line shown in the README, wherever it stands, must be one
// of the examples found, so that none goes unrun for want of being
// recognised.
TEST(Readme, ExamplesRunAsWritten)
{
	const std::vector<Example> found = read_readme().examples;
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

// Each message line of the README and the manual that is not in an example
// is what the program prints for the cases that the paragraph before it
// names, and each exit status in their lists the program's for every case
// its item names.
TEST(Documents, MessagesAndStatusesAreTheProgramsOwn)
{
	std::vector<Done> done;
	for (const Case &c : CASES) {
		SCOPED_TRACE(c.command);
		if (std::string(c.command).find("/dev/full") != std::string::npos) {
			const std::string why = why_missing(Capability::DevFull);
			if (!why.empty()) {
				lacking(Capability::DevFull, why);
				GTEST_SKIP() << "cannot run " << c.command << ": " << why;
			}
		}
		const Outcome res = run(shell(std::string("{ ") + c.command + "\n} > /dev/null"), {BY_THE_TEST, BY_THE_TEST});
		ASSERT_TRUE(WIFEXITED(res.status)) << c.command << " did not exit";
		const std::string &err = res.err.text;
		ASSERT_LE(std::count(err.begin(), err.end(), '\n'), 1) << c.command << " printed more than one line:\n" << err;
		done.push_back({&c, WEXITSTATUS(res.status), err.substr(0, err.find('\n'))});
	}
	judge_claims("README.md", read_readme().claims, done);
	judge_claims("ploughdraw.6", read_manual().claims, done);
}

// whatis indexes the manual by its NAME, and the synopsis is the usage: a
// program that takes no options and one optional operand, as the README's
// Usage gives it too.
TEST(Documents, ManualNameAndSynopsis)
{
	const std::string name = "ploughdraw";
	ASSERT_TRUE(starts_with(REFUSAL, name + ": ")) << "the program does not call itself " << name;
	std::map<std::string, std::vector<std::string>> sections;
	std::string section, title;
	for (const std::string &line : lines_of(PLOUGHDRAW_MANUAL)) {
		if (starts_with(line, ".Dt "))
			title = line.substr(4);
		else if (starts_with(line, ".Sh "))
			section = line.substr(4);
		else if (!section.empty())
			sections[section].push_back(line);
	}
	const std::string manual = PLOUGHDRAW_MANUAL;
	const std::string file = manual.substr(manual.rfind('/') + 1);
	const std::string volume = file.substr(file.rfind('.') + 1);
	EXPECT_EQ(file, name + "." + volume);
	std::string upper = name;
	for (char &c : upper)
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	EXPECT_EQ(title, upper + " " + volume) << ".Dt gives another name or volume than the file's";
	EXPECT_EQ(sections["NAME"].size(), 2u);
	EXPECT_EQ(sections["NAME"].front(), ".Nm " + name);
	EXPECT_TRUE(starts_with(sections["NAME"].back(), ".Nd ")) << sections["NAME"].back();

	std::string synopsis;
	int operands = 0;
	for (const std::string &line : sections["SYNOPSIS"]) {
		const std::vector<std::string> words = words_of(line);
		if (line == ".Nm") {
			synopsis += name;
		} else if (words.size() == 3 && words[0] == ".Op" && words[1] == "Ar") {
			synopsis += " [" + words[2] + "]";
			operands++;
		} else {
			ADD_FAILURE() << "the SYNOPSIS gives " << line << ", but " << name <<
			    " takes no options and one optional operand";
		}
	}
	EXPECT_EQ(operands, 1);
	const std::vector<std::string> readme = lines_of(PLOUGHDRAW_README);
	const auto usage = std::find(readme.begin(), readme.end(), "## Usage");
	ASSERT_NE(usage, readme.end()) << "no Usage section in the README";
	const auto line = std::find_if(usage, readme.end(), [](const std::string &l) { return starts_with(l, "    "); });
	ASSERT_NE(line, readme.end());
	EXPECT_EQ(line->substr(4), synopsis) << "the README's Usage is not the manual's synopsis";
}

// The manual pages the README points at are in the manual's section, and
// each prefix it gives is an absolute path once sh has read it: cmake takes
// a "~" that the shell left alone as a directory of that name.
TEST(Documents, ReadmePathsAndPrefixes)
{
	const std::string manual = PLOUGHDRAW_MANUAL;
	const std::string volume = manual.substr(manual.rfind('.') + 1);
	const std::string readme = text_of(PLOUGHDRAW_README);
	const std::regex man_dir(R"(man/man([0-9a-z]+))");
	int dirs = 0;
	for (auto it = std::sregex_iterator(readme.begin(), readme.end(), man_dir); it != std::sregex_iterator(); ++it) {
		dirs++;
		EXPECT_EQ((*it)[1], volume) << "the README gives " << it->str() << " for a page of section " << volume;
	}
	EXPECT_GT(dirs, 0) << "the README says nowhere where the manual goes";

	const std::regex prefix(R"((--prefix[ =]|-DCMAKE_INSTALL_PREFIX=)("[^"]*"|'[^']*'|[^ `)]+))");
	int prefixes = 0;
	for (auto it = std::sregex_iterator(readme.begin(), readme.end(), prefix); it != std::sregex_iterator(); ++it) {
		if ((*it)[2] == "...")
			continue;
		prefixes++;
		// The words as sh reads them; the prefix is the last, after the
		// option's "=" where it is one word with it.
		const Outcome res = run(shell("printf '%s\\n' " + it->str()));
		std::string given = res.out.text.substr(0, res.out.text.empty() ? 0 : res.out.text.size() - 1);
		given = given.substr(given.rfind('\n') + 1);
		if (starts_with(given, "-") && given.find('=') != std::string::npos)
			given = given.substr(given.find('=') + 1);
		EXPECT_TRUE(starts_with(given, "/")) << "the README's prefix " << it->str() <<
		    " is not an absolute path to cmake, but " << given;
	}
	EXPECT_GT(prefixes, 0) << "the README gives no prefix";
}

// Each preset that a command in the documents names is one of its kind in
// CMakePresets.json, and each ctest -R and --gtest_filter there picks a test.
TEST(Documents, CommandsNameWhatThereIs)
{
	const std::vector<std::string> tests = test_names();
	int presets_named = 0, selections = 0;
	for (const auto &[where, command] : commands()) {
		SCOPED_TRACE(where + ": " + command);
		const std::vector<std::string> words = words_of(command);
		if (words.empty())
			continue;
		for (std::size_t i = 0; i + 1 < words.size(); i++) {
			if (words[0] == "cmake" && words[i] == "--preset") {
				const bool workflow = std::find(words.begin(), words.end(), "--workflow") != words.end();
				const bool build = std::find(words.begin(), words.end(), "--build") != words.end();
				const std::string kind = workflow ? "workflowPresets" : build ? "buildPresets" : "configurePresets";
				EXPECT_EQ(presets(kind).count(words[i + 1]), 1u) << "no " << kind << " entry " << words[i + 1];
				presets_named++;
			}
			if (words[0] == "ctest" && words[i] == "--preset") {
				EXPECT_EQ(presets("testPresets").count(words[i + 1]), 1u) << "no test preset " << words[i + 1];
				presets_named++;
			}
			if (words[0] == "ctest" && words[i] == "-R") {
				const std::regex pattern(words[i + 1], std::regex::extended);
				EXPECT_TRUE(std::any_of(tests.begin(), tests.end(),
				    [&](const std::string &t) { return std::regex_search(t, pattern); })) <<
				    "-R " << words[i + 1] << " picks no test";
				selections++;
			}
		}
		for (const std::string &word : words) {
			if (!starts_with(word, "--gtest_filter="))
				continue;
			const std::string filter = word.substr(15);
			EXPECT_TRUE(std::any_of(tests.begin(), tests.end(), [&](const std::string &t) { return picks(filter, t); })) <<
			    "--gtest_filter=" << filter << " picks no test";
			selections++;
		}
	}
	EXPECT_GT(presets_named, 0) << "the documents name no preset";
	EXPECT_GT(selections, 0) << "the documents pick no tests";
}

// Each of the project's names that the documents give is a cache variable
// of the build, or one the tests set in a child's environment.
TEST(Documents, NamesAreTheBuildsOwn)
{
	std::string cmake;
	for (const char *name : {"CMakeLists.txt", "tests/CMakeLists.txt", "bench/CMakeLists.txt"})
		cmake += text_of(top(name));
	std::set<std::string> known;
	const std::regex defined(R"((option|find_program)\(\s*(PLOUGHDRAW_\w+)|set\(\s*(PLOUGHDRAW_\w+)[^)]*\bCACHE\b)");
	for (auto it = std::sregex_iterator(cmake.begin(), cmake.end(), defined); it != std::sregex_iterator(); ++it)
		known.insert((*it)[2].matched ? (*it)[2] : (*it)[3]);
	ASSERT_FALSE(known.empty()) << "no cache variables found in the CMake files";

	// The tests' files, as sh's glob finds them, since a 32-bit readdir()
	// fails on a file system with 64-bit inode numbers, as under qemu-arm.
	const Outcome listed = run(shell("printf '%s\\n' " + quoted(top("tests")) + "/*.cpp"));
	ASSERT_TRUE(ended_as(listed, exits(0)));
	std::string sources;
	std::stringstream files(listed.out.text);
	for (std::string file; std::getline(files, file);)
		sources += text_of(file);
	ASSERT_NE(sources.find("TEST("), std::string::npos) << "no tests read from " << listed.out.text;

	const std::regex name(R"(PLOUGHDRAW_\w+)");
	for (const char *document : {"README.md", "HACKING.md", "NEWS"}) {
		const std::string text = text_of(top(document));
		for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
			const std::string n = it->str();
			EXPECT_TRUE(known.count(n) || std::regex_search(sources, std::regex("\"" + n + "[^A-Z0-9_]"))) << document <<
			    " names " << n << ", which is neither a cache variable of the build nor set by a test";
		}
	}
}
