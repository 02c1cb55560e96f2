// SPDX-License-Identifier: BSD-2-Clause

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "expected.h"

// Lays the expected picture out as pieces, each a text and a repeat count, and holds the bytes
// that came against them. The pieces drive both the streaming check, which keeps its place in them
// between reads, and the failure messages, which turn an offset back into a line, a column and a
// stretch of text. Reads must be handed over in order, because a byte's offset is simply the
// number of bytes taken before it.
static_assert(sizeof REFUSAL - 1 == 68, "the refusal is 67 characters and a line feed");

std::string
write_error(int error)
{
	return std::string("ploughdraw: write error: ") + std::strerror(error) + "\n";
}

namespace {

// A run is compared against a block of its text repeated, a read's worth
// at a time, at whatever phase the read starts in: the 4 GiB line costs a
// memcmp a block rather than a comparison a byte.
constexpr std::size_t BLOCK = 8192;

std::string
repeated(std::string_view text)
{
	std::string s;
	// The extra text.size() leaves a full block at any phase: "_O" is repeated to 8194 characters,
	// so starting at phase 1 still leaves 8193.
	while (s.size() < BLOCK + text.size())
		s += text;
	return s;
}

// Made as the process starts, like the harness's read buffer, so that no
// child's peak resident size depends on which test first needed them.
const std::string HYPHENS = repeated("-"), UNDERSCORES = repeated("_"), SPACES = repeated(" "),
    SMALL_WHEELS = repeated("_O");

// Any text but the three tested falls through to the "_O" run, so a new repeated text in pieces()
// needs a case here.
std::string_view
run_of(std::string_view text)
{
	if (text == "-")
		return HYPHENS;
	if (text == "_")
		return UNDERSCORES;
	if (text == " ")
		return SPACES;
	return SMALL_WHEELS;
}

std::uint64_t
size_of(const Piece &p)
{
	return p.text.size() * p.times;
}

// How many of the n bytes at data match the piece from offset at on.
std::size_t
matching(const Piece &p, std::uint64_t at, const char *data, std::size_t n)
{
	// The caller keeps at + n within the piece, since a run carries no end of its own to stop at
	// here.
	std::size_t same = 0;
	while (same < n) {
		std::string_view expected;
		if (p.times == 1) {
			expected = p.text.substr(static_cast<std::size_t>(at));
		} else {
			const std::string_view run = run_of(p.text);
			// For "_O", offset 8193 is phase 1, so the expected block starts at the "O".
			expected = run.substr(static_cast<std::size_t>(at % p.text.size()), BLOCK);
		}
		const std::size_t k = std::min(n - same, expected.size());
		if (std::memcmp(data + same, expected.data(), k) != 0) {
			// memcmp tells that the blocks differ but not where; the scan needs no bound because a
			// mismatch lies within these k bytes.
			std::size_t i = 0;
			while (data[same + i] == expected[i])
				i++;
			return same + i;
		}
		same += k;
		at += k;
	}
	return same;
}

}

std::vector<Piece>
pieces(long long wheels)
{
	// The body grows two columns a wheel, one less than the small wheels
	// under it take, so that its right-hand edge slopes; below four
	// wheels both runs are empty.
	const std::uint64_t body = wheels >= 4 ? 2 * static_cast<std::uint64_t>(wheels) - 7 : 0;
	// The counts are unsigned, so without the guard three wheels would wrap 2 * 3 - 7 round to a
	// huge run.
	const std::uint64_t small_wheels = wheels >= 4 ? static_cast<std::uint64_t>(wheels) - 3 : 0;

	return {
		{"         r", 1}, {"-", body}, {"\n", 1},
		{"        _|\n", 1},
		{"       / |", 1}, {"_", body}, {"\\_    \\\\\n", 1},
		{"      |   ", 1}, {" ", body}, {"|o|----\\\\\n", 1},
		{"      |___", 1}, {"_", body}, {"___\\_--_\\\\\n", 1},
		{"     (O)_O", 1}, {"_O", small_wheels}, {"_(O)    \\\\\n", 1},
	};
}

// The six lengths of line_lengths() sum to 10 * wheels + 63, and six line feeds make it 69: four
// wheels give 109 bytes.
std::uint64_t
picture_bytes(long long wheels)
{
	return static_cast<std::uint64_t>(10 * wheels + 69);
}

std::vector<std::uint64_t>
line_lengths(long long wheels)
{
	const std::uint64_t w = static_cast<std::uint64_t>(wheels);
	return {2 * w + 3, 10, 2 * w + 11, 2 * w + 12, 2 * w + 13, 2 * w + 14};
}

std::string
picture(long long wheels)
{
	std::string s;
	for (const Piece &p : pieces(wheels)) {
		for (std::uint64_t i = 0; i < p.times; i++)
			s += p.text;
	}
	return s;
}

PictureCheck::PictureCheck(long long wheels) : wheels_(wheels), pieces_(pieces(wheels)), size_(0)
{
	for (const Piece &p : pieces_)
		size_ += size_of(p);
}

void
PictureCheck::take(const char *data, std::size_t n)
{
	const std::uint64_t start = bytes_;
	bytes_ += n;
	std::size_t done = 0;

	while (!differs_ && done < n) {
		// Bytes past the last piece count as a difference at offset size_; a read that ends
		// exactly there leaves the loop first.
		if (piece_ == pieces_.size()) {
			differs_ = true;
			differs_at_ = start + done;
			break;
		}
		const Piece &p = pieces_[piece_];
		const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, size_of(p) - into_piece_));
		const std::size_t same = matching(p, into_piece_, data + done, k);
		done += same;
		into_piece_ += same;
		if (same < k) {
			differs_ = true;
			differs_at_ = start + done;
			break;
		}
		// An empty run has size 0, so it is passed here without using up a byte, which keeps the
		// loop moving.
		if (into_piece_ == size_of(p)) {
			piece_++;
			into_piece_ = 0;
		}
	}
	// Collects up to 64 bytes across reads. With a difference at 100 and a first read of 110
	// bytes, 10 are kept; the next read starts at 110, so from is 0 and the copy carries on.
	if (differs_ && came_.size() < 64 && differs_at_ + came_.size() >= start) {
		const std::size_t from = static_cast<std::size_t>(differs_at_ + came_.size() - start);
		if (from < n)
			came_.append(data + from, std::min(n - from, 64 - came_.size()));
	}
}

// The line and column of an offset in the picture, both from 1.
std::string
PictureCheck::where(std::uint64_t offset) const
{
	std::uint64_t line = 1, column = 1, at = 0;
	for (const Piece &p : pieces_) {
		const std::uint64_t size = size_of(p);
		if (offset < at + size)
			return "line " + std::to_string(line) + ", column " + std::to_string(column + offset - at);
		at += size;
		column += size;
		// This relies on a line feed standing only at the end of a piece.
		if (p.text.back() == '\n') {
			line++;
			column = 1;
		}
	}
	return "the end";
}

std::string
PictureCheck::slice(std::uint64_t from, std::size_t n) const
{
	std::string s;
	std::uint64_t at = 0;
	for (const Piece &p : pieces_) {
		const std::uint64_t size = size_of(p);
		// Pieces wholly before from give no turns, so a slice deep in a huge run costs only its n
		// characters. It comes back short where the picture ends.
		for (std::uint64_t i = std::max(from, at); i < at + size && s.size() < n; i++)
			s += p.text[static_cast<std::size_t>((i - at) % p.text.size())];
		at += size;
	}
	return s;
}

std::optional<std::uint64_t>
PictureCheck::first_difference() const
{
	if (!differs_)
		return std::nullopt;
	return differs_at_;
}

testing::AssertionResult
PictureCheck::prefix(Empty empty) const
{
	if (bytes_ == 0 && empty == Empty::Fails)
		return testing::AssertionFailure() << "nothing came of the picture of " << wheels_ << " wheels";
	if (!differs_)
		return testing::AssertionSuccess();
	const std::uint64_t before = std::min<std::uint64_t>(differs_at_, 16);
	// These bytes matched, so the picture's own text stands in for them and the check need not
	// keep what it has read.
	const std::string same = slice(differs_at_ - before, static_cast<std::size_t>(before));
	testing::AssertionResult r = testing::AssertionFailure();
	if (differs_at_ == size_)
		r << "the picture of " << wheels_ << " wheels, " << size_ << " bytes, came whole, and then more: " <<
		    bytes_ << " bytes in all";
	else
		r << "the picture of " << wheels_ << " wheels first differs at byte " << differs_at_ << ", " <<
		    where(differs_at_) << ", of its " << size_ << " bytes; " << bytes_ << " came in all";
	return r << ":\n  got      " << excerpt(same + came_, static_cast<std::size_t>(before)) <<
	    "\n  expected " << excerpt(same + slice(differs_at_, 48), static_cast<std::size_t>(before));
}

testing::AssertionResult
PictureCheck::whole() const
{
	if (differs_)
		return prefix();
	if (bytes_ == size_)
		return testing::AssertionSuccess();
	// With no difference and the sizes unequal, the picture can only have stopped short.
	return testing::AssertionFailure() << "only " << bytes_ << " bytes of the picture of " << wheels_ <<
	    " wheels came, of its " << size_ << ": it stops before " << where(bytes_) << ", where " <<
	    excerpt(slice(bytes_, 32), 0) << " comes next";
}

std::string
excerpt(const std::string &s, std::size_t at)
{
	const char digits[] = "0123456789abcdef";
	const std::size_t from = at < 16 ? 0 : at - 16;
	std::string e;

	for (const char c : s.substr(from, 256)) {
		const unsigned char u = static_cast<unsigned char>(c);
		if (c == '\n')
			e += "\\n";
		else if (c == '\\' || c == '"')
			e += std::string("\\") + c;
		else if (u >= ' ' && u <= '~')
			e += c;
		else
			e += std::string("\\x") + digits[u >> 4] + digits[u & 15];
	}
	return "\"" + e + "\"";
}

testing::AssertionResult
same_text(const std::string &got, const std::string &expected)
{
	std::size_t at = 0;
	while (at < got.size() && at < expected.size() && got[at] == expected[at])
		at++;
	// When one text is the start of the other, at stops at the shorter one's length: "abc" against
	// "abcd" differs at byte 3.
	if (at == got.size() && at == expected.size())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << got.size() << " bytes where " <<
	    expected.size() << " were expected, first differing at byte " << at <<
	    ":\n  got      " << excerpt(got, at) << "\n  expected " << excerpt(expected, at);
}
