#pragma once

#include "core/host_services.h"

namespace qelvan::testing {

// The host's own services as a test process uses them, each made once per process: the real
// file system and process table, the tests' own fonts (testFontconfigFile()), no display (no
// display mode, no applications), and the machine's system version and serial. A test that
// changes one entry copies the struct and replaces that entry.
HostServices hostServices();

}  // namespace qelvan::testing
