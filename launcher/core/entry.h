#pragma once

#include <functional>

namespace qelvan {

// The program's entry: "--bootstrap-only" anywhere selects the headless mode; otherwise
// `application` runs the desktop application (the application layer's), and its result is the
// exit status.
int runEntry(int argc, char** argv, const std::function<int(int, char**)>& application);

}  // namespace qelvan
