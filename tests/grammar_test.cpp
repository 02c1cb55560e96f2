// SPDX-License-Identifier: BSD-2-Clause

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "expected.h"

// The argument law over a corpus rather than over named cases: the
// suite's own reading of an argument, and the program run over every
// string of up to two characters of an alphabet that holds what a reading
// might trip on, over three-character strings that take every kind of
// character in every place, over longer ones from a fixed seed, and with
// none to three arguments.

namespace {

// The C locale's white space, which alone may lead the number.
constexpr char C_SPACES[] = " \t\n\v\f\r";

// The count an argument asks for, read as the program documents it: C
// white space, at most one sign, then decimal digits up to the first
// character that is not one; a number past either end of int is that end.
long long
reading(const std::string &arg)
{
	constexpr long long above = static_cast<long long>(INT_MAX) + 1;
	std::size_t at = 0;
	while (at < arg.size() && std::string_view(C_SPACES).find(arg[at]) != std::string_view::npos)
		at++;
	bool negative = false;
	if (at < arg.size() && (arg[at] == '+' || arg[at] == '-'))
		negative = arg[at++] == '-';
	long long n = 0;
	for (; at < arg.size() && arg[at] >= '0' && arg[at] <= '9'; at++)
		n = std::min(n * 10 + (arg[at] - '0'), above);
	return negative ? std::max(-n, static_cast<long long>(INT_MIN)) : std::min(n, static_cast<long long>(INT_MAX));
}

// The characters of the corpus by kind.  A kind holds characters that a
// sound reading takes alike and a faulty one may not: the digits below
// four and from four on, each sign, each letter that some notation gives
// a meaning to (binary, hexadecimal, an exponent, thousands), the
// separators of thousands and fractions, the spaces that are not C's
// (U+00A0, U+2003, U+3000), the byte order mark and full-width digits.
const std::vector<std::vector<std::string>> KINDS = {
	{"0"},
	{"1", "2", "3"},
	{"4", "5", "6", "7", "8", "9"},
	{"+"},
	{"-"},
	{" ", "\t", "\n", "\v", "\f", "\r"},
	{"b"},
	{"x"},
	{"e"},
	{"k"},
	{".", ",", "_"},
	{"\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80"},
	{"\xef\xbb\xbf"},
	{"\xef\xbc\x90", "\xef\xbc\x95", "\xef\xbc\x99"},	// U+FF10, U+FF15, U+FF19
};

std::vector<std::string>
alphabet()
{
	std::vector<std::string> all;
	for (const auto &kind : KINDS)
		all.insert(all.end(), kind.begin(), kind.end());
	return all;
}

// The same numbers on every platform: mt19937's output is fixed by the
// standard, where the distributions are each library's own.
struct Seeded {
	std::mt19937 bits{20270103};

	std::size_t
	below(std::size_t n)
	{
		return static_cast<std::size_t>(bits() % n);
	}

	const std::string &
	pick(const std::vector<std::string> &from)
	{
		return from[below(from.size())];
	}
};

// Numbers, or a sign and a number, joined by each character of the
// alphabet: where a notation, a grouping of thousands or a laxer sign would
// read on past the first digits, as in 0b101, 1e3, 5k, 1,000, 1 000 or
// + 5.
const std::vector<std::pair<std::string, std::string>> JOINED = {
	{"0", "101"}, {"1", "100"}, {"5", ""}, {"12", "3"}, {"+", "5"},
};

// Numbers at and past the ends of int, where a reading must saturate.
const std::vector<std::string> EDGES = {
	"2147483647", "2147483648", "2147483646", "4294967296", "4294967300", "9223372036854775807",
	"9223372036854775808", "18446744073709551620", "99999999999999999999999",
	"-2147483648", "-2147483649", "-4294967292", "-18446744073709551611",
};

// Every argument list of the corpus, in a fixed order.
std::vector<std::vector<std::string>>
corpus()
{
	const std::vector<std::string> all = alphabet();
	Seeded seeded;
	std::vector<std::vector<std::string>> lists = {{}, {""}};

	for (const std::string &a : all) {
		lists.push_back({a});
		for (const std::string &b : all)
			lists.push_back({a + b});
	}
	for (const auto &x : KINDS) {
		for (const auto &y : KINDS) {
			for (const auto &z : KINDS)
				lists.push_back({seeded.pick(x) + seeded.pick(y) + seeded.pick(z)});
		}
	}
	for (const auto &[before, after] : JOINED) {
		for (const std::string &s : all)
			lists.push_back({before + s + after});
	}
	// Longer ones: white space of any kind, signs, digits and a tail, each
	// part any length from none; a few with the edges of int in them.
	std::vector<std::string> longer;
	const std::vector<std::string> spaces = {" ", "\t", "\n", "\v", "\f", "\r", "\xc2\xa0", "\xe3\x80\x80"};
	const std::vector<std::string> signs = {"+", "-"}, digits = {"0", "1", "3", "4", "7", "9"};
	for (int i = 0; i < 300; i++) {
		std::string s;
		for (std::size_t n = seeded.below(3); n > 0; n--)
			s += seeded.pick(spaces);
		for (std::size_t n = seeded.below(4) / 2; n > 0; n--)
			s += seeded.pick(signs);
		if (seeded.below(8) == 0) {
			s += seeded.pick(EDGES);
		} else {
			for (std::size_t n = seeded.below(7); n > 0; n--)
				s += seeded.pick(digits);
		}
		for (std::size_t n = seeded.below(4); n > 0; n--)
			s += seeded.pick(all);
		longer.push_back(s);
	}
	for (const std::string &s : EDGES)
		longer.push_back(s);
	for (const std::string &s : longer)
		lists.push_back({s});
	// More than one argument: the first decides, whatever follows it.
	for (int i = 0; i < 120; i++) {
		std::vector<std::string> args;
		for (std::size_t n = 2 + seeded.below(2); n > 0; n--)
			args.push_back(seeded.below(2) == 0 ? seeded.pick(longer) : std::to_string(seeded.below(12)));
		lists.push_back(args);
	}
	return lists;
}

const std::vector<std::vector<std::string>> CORPUS = corpus();

// The corpus is run in shards, each a test of its own, so that ctest can
// run them side by side.
constexpr int SHARDS = 8;

// The largest picture a case reads whole, far above any the corpus asks
// for but at the ends of int; of those it reads this much, and then the
// reader leaves, which must end the program by SIGPIPE.
constexpr std::uint64_t WHOLE = 1 << 24;
constexpr std::size_t PREFIX = 1 << 16;

std::string
shown(const std::vector<std::string> &args)
{
	std::string s = "ploughdraw";
	for (const std::string &a : args)
		s += " " + excerpt(a.substr(0, 40), 0);
	return s;
}

// What came of one argument list, where it is not what its reading says.
std::string
differs(const std::vector<std::string> &args)
{
	const long long wheels = args.empty() ? 7 : reading(args[0]);
	const bool refused = wheels < 4, whole = !refused && picture_bytes(wheels) <= WHOLE;
	Command c = ploughdraw(args);
	// A locale whose characters are UTF-8, so that a program that read
	// wide characters or their classes would find them here.
	c.env = {"LC_ALL=C.UTF-8"};
	if (refused) {
		// A byte is enough to see that something was drawn.
		c.out = {Sink::Pipe, Reading::Keep, 1};
	} else {
		c.out = whole ? Stream{Sink::Pipe, Reading::Count} : Stream{Sink::Pipe, Reading::Keep, PREFIX};
		c.out.picture_of = wheels;
	}
	Running child;
	start(c, &child);
	const Outcome res = collect(&child);

	testing::AssertionResult verdict = nets_held(c, res);
	if (verdict)
		verdict = same_text(res.err.text, refused ? REFUSAL : "");
	if (verdict && refused && res.out.bytes != 0)
		verdict = testing::AssertionFailure() << "it wrote on standard output: " << excerpt(res.out.text, 0);
	if (verdict && !refused)
		verdict = whole ? res.out.picture->whole() : res.out.picture->prefix();
	if (verdict && !refused && !whole && res.out.bytes < PREFIX)
		verdict = testing::AssertionFailure() << "only " << res.out.bytes << " bytes of the picture came";
	if (verdict)
		verdict = ended_as(res, refused ? exits(EXIT_FAILURE) : whole ? exits(EXIT_SUCCESS) : dies_of(SIGPIPE));
	if (verdict)
		return "";
	return shown(args) + ": read as " + (refused ? "a refusal (" + std::to_string(wheels) + ")" :
	    std::to_string(wheels) + " wheels") + ", but " + verdict.message();
}

class Corpus : public testing::TestWithParam<int> {};

// Each argument list draws the picture of its reading, whole, or is
// refused; the program says nothing else and ends accordingly.
TEST_P(Corpus, EveryArgumentReadAsTheLawReadsIt)
{
	int failed = 0, ran = 0;
	for (std::size_t i = static_cast<std::size_t>(GetParam()); i < CORPUS.size(); i += SHARDS) {
		const std::string why = differs(CORPUS[i]);
		ran++;
		if (!why.empty()) {
			ADD_FAILURE() << why;
			if (++failed == 10)
				break;
		}
	}
	std::cout << "ran " << ran << " of the corpus's " << CORPUS.size() << " argument lists\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, Corpus, testing::Range(0, SHARDS),
    [](const testing::TestParamInfo<int> &info) { return "shard_" + std::to_string(info.param); });

// The reading is the suite's own, so it is held to the cases the
// documents give, and to the ends of int.
TEST(Reading, IsTheDocumentedOne)
{
	const std::vector<std::pair<std::string, long long>> cases = {
		{"", 0}, {"7", 7}, {"12abc", 12}, {" 6", 6}, {"+6", 6}, {"4.9", 4}, {"0x10", 0}, {"-5", -5},
		{"abc", 0}, {"\t\n\v\f\r 8", 8}, {"+-5", 0}, {"- 5", 0}, {"\xc2\xa0" "9", 0}, {"0010", 10},
		{"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
		{"-2147483649", INT_MIN}, {std::string(100, '9'), INT_MAX}, {"-" + std::string(100, '9'), INT_MIN},
	};
	for (const auto &[arg, n] : cases)
		EXPECT_EQ(reading(arg), n) << excerpt(arg, 0);
}

}
