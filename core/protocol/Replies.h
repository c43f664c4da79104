#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cd::replies {

constexpr int kAckLength = 5;
constexpr int kStatusLength = 10;

// "ACK" + the addressed board's ID, byte for byte (upper case).
bool AckPasses(std::string_view reply, std::string_view idText);

// Bytes 4 to 6 are digits and bytes 9 and 10 echo the ID exactly; the rest is not examined.
bool StatusReplyPasses(std::string_view reply, std::string_view idText);

// 'A' "100%", 'B' "75%", 'C' "50%", 'D' "25%", 'E' "Automatic", anything else "".
std::string BrightnessText(char code);

// The display number of a passing status reply: byte 4, a point, bytes 5 and 6 ("1.23").
std::string DisplayNumberText(std::string_view reply);

// The six report lines of a passing status reply.
std::vector<std::string> StatusReportLines(std::string_view reply, std::string_view idText);

} // namespace cd::replies
