#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"

// Real-engine plumbing for the folder-open tests: a recording stand-in for the host's opener,
// recording stand-ins for Windows programs, and a way to start a Windows program with an exact
// command line.
namespace qelvan::testing {

namespace fs = std::filesystem;

// Where the launcher installs the helper, as Windows sees it.
inline constexpr const char* installedHelperWindowsPath =
    "C:\\windows\\system32\\qelvanstudio-folder-open.exe";

// A Unix path as Windows programs in the prefix see it, through Wine's Z: drive.
std::string windowsPathOf(const fs::path& unixPath);

// The lines of a file without their line feeds; none when the file does not exist.
std::vector<std::string> readLines(const fs::path& file);

// Polls `file` until it holds at least `count` lines or `limit` has passed; returns its lines.
// Used where a program started without waiting writes its record some time later.
std::vector<std::string> waitForLines(const fs::path& file, std::size_t count,
                                      std::chrono::milliseconds limit = std::chrono::seconds(15));

// A directory holding an executable `xdg-open` that appends its arguments, joined by spaces, as
// one line to a record file, and writes the environment it got to another (NUL-separated, the
// last call's). Wine's winebrowser hands folders to the first opener on PATH.
class RecordingOpener {
public:
    explicit RecordingOpener(const fs::path& directory);
    // The PATH value for a Wine process of `prefix` that puts the stand-in first.
    std::string searchPath(const fs::path& prefix) const;
    const fs::path& record() const { return record_; }
    std::vector<std::string> calls() const { return readLines(record_); }
    std::vector<std::string> waitForCalls(std::size_t count) const { return waitForLines(record_, count); }
    // The environment of the last call, without the PWD the stand-in's shell sets itself.
    Environment environment() const;

private:
    fs::path directory_;
    fs::path record_;
    fs::path environment_;
};


// Copies the built helper into the prefix's system32.
void installFolderOpenHelper(const fs::path& prefix);

// Puts the recording Windows program (tests/windows/record_command_line.c) at `relative` in the
// prefix. The old file is unlinked first: a copied prefix shares its programs' inodes with the
// template, which must not change.
void replaceWithRecorder(const fs::path& prefix, const fs::path& relative);

// Starts the Windows program `application` with exactly `commandLine` (program name included)
// through tests/windows/run_command_line.c, optionally in the Windows directory `directory`,
// and returns its whole 32-bit exit code (the loader's Unix status keeps only 8 bits). `extra`
// is added to the Wine environment.
int runCommandLine(const fs::path& prefix, const std::string& application, const std::string& commandLine,
                   const Environment& extra = {}, const std::string& directory = {});

}  // namespace qelvan::testing
