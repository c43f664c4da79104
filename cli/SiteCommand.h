#pragma once

#include "Invocation.h"

namespace cd::cli {

// `site [--json]`: the site's boards, one line each (or one JSON document); no port is opened.
int RunSiteCommand(const Invocation& inv, Env& env);

} // namespace cd::cli
