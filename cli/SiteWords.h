#pragma once

#include "Invocation.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The words that name boards through a site: names, @groups and 'site' wherever IDS are, and the
// names in the lines that speak of a board.
namespace cd::cli {

// Throws SiteError for a file that is not a site, UsageError for a bus the site has not.
SiteInEffect ReadSite(const Invocation& inv, const ProcessContext& context);

// What the reader said of the site file (read as Windows-1252, a title row skipped), one
// "counterctl: " line each.
void SayNotes(const SiteInEffect& in, std::ostream& err);

// "03,1A"
std::string IdListText(const std::vector<int>& ids);

// The IDs a word names: names, @groups and `site` through the site (for set-clock, `site` is
// the site's clocks); without a site only IDs.
std::string ResolveIdWord(const std::string& word, const SiteInEffect& in, bool clocksOnly);

// "board 1A (Hall clock): ..." for a line that names a board of the site.
std::string WithName(const std::string& line, const SiteInEffect& in);

// Takes "--expect X" (or "--expect=X") out of `words`: its value, resolved through the site.
std::optional<std::string> TakeExpect(std::vector<std::string>& words, const SiteInEffect& site);

} // namespace cd::cli
