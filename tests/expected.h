// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_EXPECTED_H
#define PLOUGHDRAW_TESTS_EXPECTED_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// What the suite expects the program to write, written out here on its
// own so that it never comes from the program it tests, and the ways the
// tests compare what came with it.

// The refusal, as the program writes it on standard error.  It is fixed
// when the suite is compiled, so that no run of the program can supply it.
inline constexpr char REFUSAL[] = "ploughdraw: ERROR!! Tractors must have at least four wheels!! FOOL!\n";

// The program's report of a write that failed with the given errno.
std::string write_error(int error);

// Whether got is expected, and if not, where the two first differ, with a
// stretch of each around that place: pictures run to megabytes, and a
// child's standard error to tens of kilobytes, too much to print whole.
testing::AssertionResult same_text(const std::string &got, const std::string &expected);

// The 16 bytes of s before at and up to 240 from it, in C escapes and
// quoted: enough for the start of a sanitizer's report.
std::string excerpt(const std::string &s, std::size_t at);

// The picture as its layout lays it down: six lines, each a fixed start, a
// run that grows with the count and a fixed end.  It is made piece by
// piece, so a count of 2147483647 costs no more memory than a count of
// four.

// A piece of the picture: its text, written times times in a row.
struct Piece {
	std::string_view text;
	std::uint64_t times;
};

std::vector<Piece> pieces(long long wheels);

// What the layout makes of a count of four or more: the size of the whole
// picture, and the length of each of its six lines without its line feed.
std::uint64_t picture_bytes(long long wheels);
std::vector<std::uint64_t> line_lengths(long long wheels);

// The whole picture, for a count small enough to hold.
std::string picture(long long wheels);

// Compares bytes, as they come in any number of reads, with the picture
// of a count.  It records the first byte that differs, and what came
// around it, and goes on counting after it, so that the other checks still
// see the size.
class PictureCheck {
public:
	explicit PictureCheck(long long wheels);

	void take(const char *data, std::size_t n);
	std::uint64_t bytes() const { return bytes_; }
	bool differs() const { return differs_; }
	// Where the first byte that differs came, if one did.
	std::optional<std::uint64_t> first_difference() const;

	// Whether prefix() passes on nothing at all.
	enum class Empty { Fails, Passes };

	// All of the picture came, and nothing else.
	testing::AssertionResult whole() const;
	// What came is the picture's start, or all of it: a reader that left,
	// or a program stopped by a signal, may cut it anywhere.  Nothing at
	// all is a start only where the test says so: a reader that takes
	// nothing passes whatever the program did.
	testing::AssertionResult prefix(Empty empty = Empty::Fails) const;

private:
	std::string where(std::uint64_t offset) const;
	std::string slice(std::uint64_t from, std::size_t n) const;

	long long wheels_;
	std::vector<Piece> pieces_;
	std::uint64_t size_;
	std::uint64_t bytes_ = 0;
	std::size_t piece_ = 0;		// the piece the next byte belongs to
	std::uint64_t into_piece_ = 0;	// and how far into it
	bool differs_ = false;
	std::uint64_t differs_at_ = 0;
	std::string came_;		// what came from the first difference on, a little of it
};

#endif
