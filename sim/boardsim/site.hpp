#pragma once

#include "boardsim/board.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

// The boards a site file lists, each with what it shows from the start. This is the simulator's
// own small reading of the site's CSV (header bus,port,id,name,kind,place,group), not the tool's:
// a mistake in the tool's reader must not be mirrored here.
struct SiteBoards {
    std::map<std::uint8_t, Shows> boards;
    std::string error; // set when the text is no site boardsim can simulate
};

// The boards of bus `bus`, or of every bus when empty (an ID on two buses is then an error).
SiteBoards parse_site(std::string_view text, std::string_view bus);

// The file at `path` (a regular file, at most 1 MiB), read and parsed.
SiteBoards read_site(const std::string& path, std::string_view bus);

} // namespace boardsim
