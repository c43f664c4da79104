/*
 * Splits a key path at its backslashes and checks single parts as plain names; the splitting does
 * not apply that check itself.
 */
#include "StoreKeyPath.h"

namespace cd::store_key {

bool IsPlainName(std::string_view part) {
    return !part.empty() && part != "." && part != ".." &&
           part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

std::vector<std::string> KeyParts(std::string_view keyPath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` admits start == size() after a trailing backslash; substr then yields an empty part,
    // which is dropped.
    while (start <= keyPath.size()) {
        const auto sep = keyPath.find('\\', start);
        const auto part = keyPath.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (!part.empty())
            parts.emplace_back(part);
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    return parts;
}

} // namespace cd::store_key
