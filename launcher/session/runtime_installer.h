#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_system.h"

namespace qelvan {

// The x86-64 runtime of this platform: the distribution's emulation packages, installed with
// the desktop's administrator prompt (pkexec).
namespace RuntimeInstaller {

// The command as a user would type it, for the texts that name it.
inline constexpr const char* kCommandText = "pkexec apt-get install -y qemu-user-static binfmt-support";

// pkexec and apt-get found on `environment`'s PATH (absolute directories only, no shell), as
// the program and its arguments; absent when either is missing.
std::optional<std::vector<std::string>> command(FileSystem& files, const Environment& environment);

// Runs the installation and waits for it (blocking: the administrator prompt waits for the
// user): absent on success, else an error text that names the command. Once `cancelled` turns
// true the command is ended and the wait ends with it, so that the application never waits for
// a prompt nobody will answer.
std::optional<std::string> run(FileSystem& files, const Environment& environment,
                               const std::atomic<bool>& cancelled);

}  // namespace RuntimeInstaller

}  // namespace qelvan
