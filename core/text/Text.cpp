#include "Text.h"

namespace cd::text {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// On Windows the backslash separates a path's folders: doubled, no path could be copied from a
// message into a command.
#ifdef _WIN32
constexpr bool kEscapeBackslash = false;
#else
constexpr bool kEscapeBackslash = true;
#endif

// One piece of a text: a well-formed UTF-8 character, or one byte that does not begin one.
struct Piece {
    std::size_t length = 1; // bytes
    bool utf8 = false;      // a well-formed character (ASCII included)
    char32_t code = 0;      // the character, where utf8
};

Piece NextPiece(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, true, lead};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return {};
    }
    if (at + length > text.size())
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return {};
        c = (c << 6) | (next & 0x3F);
    }
    return {length, true, c};
}

// Characters that a terminal acts on instead of showing: C0 controls and DEL, C1 controls (some
// terminals take U+009B as an escape sequence) and those that break the line or reorder the text
// around them.
bool IsControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendEscaped(std::string& out, std::string_view bytes) {
    for (const char b : bytes) {
        out += "\\x";
        out += HexByte(static_cast<unsigned char>(b));
    }
}

// Shown or Quoted: `limit` characters at most; returns where it stopped.
std::size_t AppendShown(std::string& out, std::string_view text, bool quoted, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
        const Piece piece = NextPiece(text, at);
        const std::string_view bytes = text.substr(at, piece.length);
        if (!piece.utf8 || IsControl(piece.code)) {
            AppendEscaped(out, bytes);
        } else {
            if (quoted && ((kEscapeBackslash && piece.code == '\\') || piece.code == '\''))
                out += '\\';
            out.append(bytes);
        }
        at += piece.length;
    }
    return at;
}

} // namespace

std::string Quoted(std::string_view text) {
    constexpr std::size_t kShownCharacters = 64;
    std::string out = "'";
    const std::size_t at = AppendShown(out, text, true, kShownCharacters);
    out += '\'';
    if (at < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string Shown(std::string_view text) {
    std::string out;
    AppendShown(out, text, false, text.size());
    return out;
}

std::string WireBytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r')
            out += "<CR>";
        else if (b == '\n')
            out += "<LF>";
        else if (b < 0x20 || b > 0x7E || b == '\\' || b == '"')
            AppendEscaped(out, std::string_view(&c, 1));
        else
            out += c;
    }
    return out;
}

std::string JsonText(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const Piece piece = NextPiece(text, at);
        if (piece.utf8) {
            out.append(text.substr(at, piece.length));
        } else {
            // U+0080..U+00FF in UTF-8.
            const auto b = static_cast<unsigned char>(text[at]);
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
        at += piece.length;
    }
    return out;
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string Hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes)
        out += HexByte(static_cast<unsigned char>(b));
    return out;
}

std::string HexByte(unsigned value) {
    return {kHexDigits[(value >> 4) & 0xF], kHexDigits[value & 0xF]};
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace cd::text
