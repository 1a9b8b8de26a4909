// What a child's output is written in, told from its bytes alone (no system
// call): UTF-16 by a byte-order mark or by the zero bytes of its first
// characters, else 8-bit text, which is UTF-8 when its first non-ASCII
// bytes are valid UTF-8 and the ANSI code page otherwise. Each answer
// depends on the bytes only, never on how a pipe cut them: it is given
// once enough bytes have arrived (or the output has ended), and until then
// it is Undecided.
#pragma once
#include <cstddef>
#include <string_view>

enum class OutputForm { Undecided, EightBit, Utf8, Ansi, Utf16Le, Utf16Be };

// How many first bytes the tests look at.
constexpr size_t kOutputFormProbe = 64;

struct OutputFormAnswer {
    OutputForm form = OutputForm::Undecided;
    size_t markSize = 0;  // the byte-order mark to skip
};

// From the first bytes of an output (`whole`: there are no more):
// - a byte-order mark: FF FE UTF-16 little-endian, FE FF big-endian,
//   EF BB BF UTF-8;
// - else, over the first kOutputFormProbe bytes (all of them when the
//   output is shorter), read as pairs: UTF-16 little-endian when at least
//   two pairs are a non-zero byte followed by a zero byte and at most a
//   quarter as many the other way round (a zero byte, then a non-zero one);
//   big-endian the same mirrored;
// - else EightBit: UTF-8 or ANSI, for TellEightBitForm to tell.
// A line end among those bytes tells sooner, so that a first line shows
// while the child works on: a UTF-16 line feed at a pair's place with that
// pattern over the pairs up to it, or a first line of printable ASCII
// characters (8-bit text). An empty first line tells nothing.
OutputFormAnswer TellOutputForm(std::string_view first, bool whole);

// For 8-bit output, from its first non-ASCII byte on (`whole`: there are
// no more): Ansi when a byte sequence that begins within the first
// kOutputFormProbe bytes is no valid UTF-8 (the output ending inside one
// included), else Utf8, which a line feed after valid sequences tells
// sooner.
OutputForm TellEightBitForm(std::string_view fromNonAscii, bool whole);

// The UTF-8 sequence that begins at `at`: its size and code point when it
// is valid (no overlong form, no surrogate, nothing above U+10FFFF); 0 when
// it is not; kUtf8Incomplete when the text ends before it could.
constexpr size_t kUtf8Incomplete = static_cast<size_t>(-1);
size_t Utf8SequenceAt(std::string_view text, size_t at, char32_t& codePoint);
