#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace qelvan {

// The x86-64 runtime of this platform: the distribution's emulation packages, installed with
// the desktop's administrator prompt (pkexec).
namespace RuntimeInstaller {

// The command as a user would type it, for the texts that name it.
inline constexpr const char* kCommandText = "pkexec apt-get install -y qemu-user-static binfmt-support";

// pkexec and apt-get found on `environment`'s PATH (directories only, no shell), as the
// program and its arguments; absent when either is missing.
std::optional<std::vector<std::string>> command(const Environment& environment);

// Runs the installation on a thread of its own and calls `done` there when it has ended:
// absent on success, else an error text that names the command.
void start(const Environment& environment, std::function<void(std::optional<std::string> error)> done);

}  // namespace RuntimeInstaller

}  // namespace qelvan
