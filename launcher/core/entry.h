#pragma once

namespace qelvan {

// The program's entry: "--bootstrap-only" anywhere selects the headless mode.
int runEntry(int argc, char** argv);

}  // namespace qelvan
