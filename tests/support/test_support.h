#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_system.h"

namespace qelvan::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& child) const { return path_ / child; }

private:
    fs::path path_;
};

// The host's file system, shared by the tests that do not inject faults.
FileSystem& hostFiles();

fs::path sourceDir();
fs::path binaryDir();
// The distribution's Wine relocated into the build directory, as the bundle has it.
fs::path testEngine();
fs::path launcherExecutable();
fs::path runtimeCheckExecutable();
// Windows programs built with mingw-w64 (build/windows/NAME.exe).
fs::path windowsProgram(const std::string& name);

std::string readText(const fs::path& path);
void writeText(const fs::path& path, const std::string& text);

// A prefix made once per build directory by `wineboot --init` on the test engine, with its
// server stopped. Never change it: copy it with copyPrefix.
fs::path templatePrefix();
// Copies a prefix cheaply: every file is hard-linked except the registry files and other
// small files, which are copied. The launcher replaces files by rename, so a replaced file
// never reaches the template through a shared link.
void copyPrefix(const fs::path& from, const fs::path& to);

// The environment Wine needs for `prefix` on the test engine, based on this process's own.
Environment wineEnvironment(const fs::path& prefix);
// Runs the test engine's loader under setarch with `arguments`; output goes to `log` when
// given, else to /dev/null. Returns the exit status.
int runWine(const fs::path& prefix, const std::vector<std::string>& arguments,
            const Environment& extra = {}, const fs::path& log = {});
// wineserver -k then -w for `prefix`.
void stopWineServer(const fs::path& prefix);

}  // namespace qelvan::testing
