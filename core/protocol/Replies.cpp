/*
 * Checks a board's acknowledgement and status reply by length and fixed byte positions, and turns
 * a status reply that passed into report lines.
 */
#include "Replies.h"

namespace cd::replies {

namespace {
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

bool AckPasses(std::string_view reply, std::string_view idText) {
    // The exact length leaves two bytes after "ACK", so an ID text of any other length never
    // passes.
    return reply.size() == kAckLength && reply.substr(0, 3) == "ACK" && reply.substr(3) == idText;
}

bool StatusReplyPasses(std::string_view reply, std::string_view idText) {
    // The length is checked first: the positions read below, and later by DisplayNumberText and
    // StatusReportLines without a check of their own, are then in range.
    if (reply.size() != kStatusLength)
        return false;
    if (!IsDigit(reply[3]) || !IsDigit(reply[4]) || !IsDigit(reply[5]))
        return false;
    return reply.substr(8, 2) == idText;
}

std::string BrightnessText(char code) {
    switch (code) {
    case 'A':
        return "100%";
    case 'B':
        return "75%";
    case 'C':
        return "50%";
    case 'D':
        return "25%";
    case 'E':
        return "Automatic";
    default:
        return "";
    }
}

std::string DisplayNumberText(std::string_view reply) {
    std::string number;
    number += reply[3];
    number += '.';
    number += reply.substr(4, 2);
    return number;
}

std::vector<std::string> StatusReportLines(std::string_view reply, std::string_view idText) {
    return {
        "",
        "-- Sign ID: " + std::string(idText) + " --",
        " Curent Display Number:  " + DisplayNumberText(reply),
        " Brightness:  " + BrightnessText(reply[6]),
        "",
        "--- End ---",
    };
}

} // namespace cd::replies
