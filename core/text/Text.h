#pragma once

#include <string>
#include <string_view>

// Text that a message repeats (arguments, device names, a server's reason, a board's reply),
// shown so that it can neither drive a terminal nor break the line or the JSON around it.
//
// The one rule for bytes that are not UTF-8: text is read as UTF-8, character by character. A
// byte that does not begin a well-formed UTF-8 character (a stray continuation byte, an overlong
// form, a surrogate, a sequence cut short) stands for itself alone: for people it is written
// \xNN, NN its value in upper-case hexadecimal; in JSON it becomes the character U+00NN, so that
// it still stands for one byte of that value and the JSON stays valid. The well-formed characters
// around it are kept as they are.
//
// Bytes read from the line are not text: traffic lines show every byte outside printable ASCII as
// \xNN (WireBytes), so what was sent can be read back byte for byte.
namespace cd::text {

// Quoted, for messages that repeat an argument: control characters (C0, DEL, C1, and the
// characters that break the line or reorder the text around them) and what is not UTF-8 written
// as \xNN byte by byte, the quote and the backslash escaped, cut after its first 64 characters
// (never inside one) with the whole length said. On Windows the backslash, which separates the
// folders of every path, is kept as it is.
std::string Quoted(std::string_view text);

// Unquoted, for a name or a reason that stands on its own in a line: the same escapes as
// Quoted, nothing cut and the quote and backslash kept as they are.
std::string Shown(std::string_view text);

// Bytes off the line, for the traffic lines: printable ASCII as it is, CR and LF as <CR> and <LF>,
// every other byte, the backslash and the double quote as \xNN.
std::string WireBytes(std::string_view bytes);

// Valid UTF-8 for a JSON string: each byte that is not part of a well-formed character becomes
// U+00NN (the JSON writer then escapes control characters as JSON does).
std::string JsonText(std::string_view text);

// Without the blanks before and after; other white space is kept.
std::string Trim(std::string_view text);

// Two upper-case hexadecimal digits a byte.
std::string Hex(std::string_view bytes);
std::string HexByte(unsigned value);
// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

} // namespace cd::text
