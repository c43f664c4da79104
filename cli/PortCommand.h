#pragma once

#include "Invocation.h"

namespace cd::cli {

// The commands that go over the port: the scan, and every board and module command of the
// command table. Bad usage is refused before the port is touched.
int RunOnPort(const Invocation& inv, Env& env);

} // namespace cd::cli
