#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace cd::test {

// A program's output or a document as its lines, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace cd::test
