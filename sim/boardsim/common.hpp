#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

// The model never reads a clock: the host passes monotonic time in and tests pass whatever they
// need, so timing rules can be checked without sleeping.
using Millis = std::chrono::milliseconds;

bool is_hex_digit(char c);
bool is_upper_hex_pair(std::string_view text);
// -1 when c is not a hex digit.
int hex_value(char c);
std::string hex_byte(std::uint8_t value, bool lower_case = false);

// Decimal, zero-padded to at least width digits.
std::string zero_padded(unsigned value, std::size_t width);

// "3C 41 0D": for bytes that are not text at all.
std::string hex_dump(std::string_view bytes);
// Printable ASCII as is, everything else as \r, \n, \\ or \xHH, so a log line stays one line.
std::string escaped(std::string_view bytes);
// Inverse of escaped() for the command line: understands \r \n \\ \xHH; nullopt on anything else.
std::optional<std::string> unescape(std::string_view text);

// XOR of the bytes, as two upper-case hex digits.
std::string xor_checksum(std::string_view payload);

// "05 IN  count 0043": who, the code padded to three characters, the details.
std::string log_line(std::string_view who, std::string_view code, std::string_view details);

} // namespace boardsim
