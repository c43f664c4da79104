#pragma once

#include <string>

namespace cd::site {

// Writes `text` as a new file at `target` only where nothing is there yet, and whole: of two
// writers at once exactly one gets true, the other false, and a reader never sees half of it.
// Throws std::runtime_error for any other failure, naming `shownPath`.
bool CreateNewFile(const std::string& target, const std::string& text,
                   const std::string& shownPath);

} // namespace cd::site
