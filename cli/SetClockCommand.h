#pragma once

#include "ProgressLine.h"
#include "core/bus/ClockSync.h"
#include "core/protocol/SerialLink.h"

#include <iosfwd>
#include <vector>

namespace cd::cli {

// `set-clock scan`: every ID that answers a scan of the whole bus (garbled answers included: a
// board is there), in ID order. False, with the reason on `err`, when the scan could not run or
// nobody answered.
// The scan's progress on `progress` while it runs, where there is one.
bool ScanForClocks(SerialLink& link, std::vector<int>& ids, std::ostream& out, std::ostream& err,
                   ProgressLine* progress);

} // namespace cd::cli
