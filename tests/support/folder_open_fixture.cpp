#include "support/folder_open_fixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace qelvan::testing {

std::string windowsPathOf(const fs::path& unixPath) {
    // A relative path is taken from the current directory and links are not resolved: /tmp/a
    // becomes Z:\tmp\a.
    std::string text = fs::absolute(unixPath).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return "Z:" + text;
}

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    // A last line without a line feed is returned too, so text still being written can count as a
    // line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> waitForLines(const fs::path& file, std::size_t count, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto lines = readLines(file);
        // The file is read before the clock is checked, so even a zero limit gives one read. On
        // timeout the lines found so far are returned without an error, and the caller must check
        // their number.
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

RecordingOpener::RecordingOpener(const fs::path& directory)
    : directory_(directory), record_(directory / "opener-calls.txt"), environment_(directory / "opener-environment") {
    fs::create_directories(directory_);
    fs::path script = directory_ / "xdg-open";
    // The record file names are single-quoted; TempDir names hold no quote. The environment is
    // written first, so a call's line is there only once its environment is.
    writeText(script, "#!/bin/sh\n/usr/bin/env -0 > '" + environment_.string() + "'\nprintf '%s\\n' \"$*\" >> '" +
                          record_.string() + "'\n");
    // The execute bits are needed for a PATH search to pick the script.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

Environment RecordingOpener::environment() const {
    Environment result;
    const std::string text = readText(environment_);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        // An entry without a closing NUL runs to the end of the text; start then lies past the end
        // and the loop stops. Splitting at NUL keeps values that contain line feeds whole.
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) result[entry.substr(0, equals)] = entry.substr(equals + 1);
        start = end + 1;
    }
    result.erase("PWD");
    return result;
}

std::string RecordingOpener::searchPath(const fs::path& prefix) const {
    return directory_.string() + ":" + wineEnvironment(prefix).at("PATH");
}


void installFolderOpenHelper(const fs::path& prefix) {
    fs::path target = prefix / "drive_c/windows/system32/qelvanstudio-folder-open.exe";
    // copy_file throws if the target exists, while remove accepts a missing file, so this works
    // with or without an earlier helper.
    fs::remove(target);
    fs::copy_file(windowsProgram("qelvanstudio-folder-open"), target);
}

void replaceWithRecorder(const fs::path& prefix, const fs::path& relative) {
    fs::path target = prefix / relative;
    fs::remove(target);
    fs::copy_file(windowsProgram("record_command_line"), target);
}

int runCommandLine(const fs::path& prefix, const std::string& application, const std::string& commandLine,
                   const Environment& extra, const std::string& directory) {
    TempDir scratch;
    fs::path result = scratch / "exit-code";
    Environment environment = extra;
    // These are set after `extra` is copied, so they win over entries of the same name. Passing
    // the command line as a variable keeps its quoting and spacing out of the loader's argument
    // handling.
    environment["QELVAN_RUN_APPLICATION"] = application;
    environment["QELVAN_RUN_COMMAND_LINE"] = commandLine;
    environment["QELVAN_RUN_EXIT_CODE_FILE"] = windowsPathOf(result);
    if (!directory.empty()) environment["QELVAN_RUN_DIRECTORY"] = directory;
    int status = runWine(prefix, {windowsProgram("run_command_line").string()}, environment);
    // The file's absence means no exit code was reported, so the loader's status goes into the
    // error instead of being returned as the program's.
    if (!fs::exists(result))
        throw std::runtime_error("run_command_line.exe gave no exit code (status " + std::to_string(status) + ")");
    return std::stoi(readText(result));
}

}  // namespace qelvan::testing
