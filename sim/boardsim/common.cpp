/*
 * Converts between raw bytes and the text forms used for logging and parsing: hex digits, escapes,
 * checksums and padded fields. hex_value and hex_byte are the two primitives, and the dump, escape
 * and checksum functions build on them. No function keeps state, so they can be called in any
 * order.
 */
#include "boardsim/common.hpp"

namespace boardsim {

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

} // namespace

bool is_hex_digit(char c) {
    return hex_value(c) >= 0;
}

// Stricter than is_hex_digit: "0a" fails here, although hex_value reads both of its characters.
bool is_upper_hex_pair(std::string_view text) {
    if (text.size() != 2) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string hex_byte(std::uint8_t value, bool lower_case) {
    const char* digits = lower_case ? kLowerDigits : kUpperDigits;
    // High nibble first: 0x3C gives '3' then 'C'.
    return {digits[value >> 4], digits[value & 0x0F]};
}

std::string zero_padded(unsigned value, std::size_t width) {
    std::string text = std::to_string(value);
    // Pads but never cuts: 7 at width 4 gives "0007", while 12345 stays whole.
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

std::string hex_dump(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += hex_byte(static_cast<std::uint8_t>(c));
    }
    return out;
}

std::string escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            // Doubled so that unescape() can tell a literal backslash from the start of an escape.
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x" + hex_byte(byte);
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a lone backslash at the end is an error.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // i is on the 'x' and both digits must follow: "\x4" has size 3 and i + 2 is 3, so it
            // is rejected.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own ++i then moves past the second one.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string xor_checksum(std::string_view payload) {
    // "AB" gives 0x41 ^ 0x42 = 0x03, returned as "03"; an empty payload gives "00".
    std::uint8_t sum = 0;
    for (char c : payload) {
        sum ^= static_cast<std::uint8_t>(c);
    }
    return hex_byte(sum);
}

std::string log_line(std::string_view who, std::string_view code, std::string_view details) {
    std::string line(who);
    line += ' ';
    line += code;
    // Longer codes are kept whole, which shifts the details to the right.
    if (code.size() < 3) {
        line.append(3 - code.size(), ' ');
    }
    line += ' ';
    line += details;
    return line;
}

} // namespace boardsim
