#pragma once

// The set-up of the adapters' tests on the real engine: a prefix with build/FileDialogBridge
// installed by FileDialogCompatibility, a session directory, and our Windows programs run in
// it while a host serves the session: the launcher's own FileDialogHost with a scripted panel,
// or the host written from the exchange's contract alone (build/contract_host).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/file_dialog_host.h"
#include "support/file_dialog_bridge_fixture.h"
#include "support/test_child.h"
#include "support/test_support.h"

namespace qelvan::testing {

// The Windows path Wine gives a host path outside every drive but the root: on Z:.
inline std::string onZ(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

// The value of `key` in a program's "key=value" lines, "<absent>" when it printed none.
inline std::string valueOf(const std::map<std::string, std::string>& output, const std::string& key) {
    const auto found = output.find(key);
    return found == output.end() ? "<absent>" : found->second;
}

class AdapterSession : public ::testing::Test {
protected:
    void SetUp() override { installFileDialogAdapters(prefix); }
    void TearDown() override { stopWineServer(prefix); }

    // Runs build/windows/`program`.exe with `arguments` in the prefix, calling `serve` about
    // every 100 ms until it ends; its "key=value" lines.
    std::map<std::string, std::string> run(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::function<void()>& serve, Environment extra = {}) {
        std::vector<std::string> command = {windowsProgram(program).string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const fs::path log = dir / "program.log";
        fs::remove(log);
        extra["WINEDLLOVERRIDES"] = kFileDialogOverrides;
        extra["QELVANSTUDIO_DOCK_SESSION"] = session.path().string();
        auto child = startWine(prefix, command, extra, log);
        const int status = runPolling(*child, serve);
        EXPECT_EQ(status, 0) << readText(log);
        return probeOutput(readText(log));
    }

    // run() with the launcher's FileDialogHost serving the session with `panel`.
    std::map<std::string, std::string> probe(const std::string& program, const std::vector<std::string>& arguments,
                                             Environment extra = {}) {
        FileDialogHost host(session.path(), [](const std::string&) {}, hostFiles(), panel,
                            [] { return std::chrono::system_clock::now(); });
        auto output = run(
            program, arguments,
            [&] {
                host.tick();
                panel.finishDue();
            },
            std::move(extra));
        host.stop();
        return output;
    }

    // run() with the contract's host serving the session, answering from `script` (its
    // "accept INDEX PATH|PATH" and "cancel INDEX" lines); the requests it logged go to
    // `requests`, one line each.
    std::map<std::string, std::string> probeWithContractHost(const std::string& program,
                                                             const std::vector<std::string>& arguments,
                                                             const std::vector<std::string>& script,
                                                             std::vector<std::string>& requests,
                                                             Environment extra = {}) {
        const fs::path scriptFile = dir / "host.script", logFile = dir / "host.log";
        std::string text;
        for (const std::string& line : script) text += line + "\n";
        writeText(scriptFile, text);
        writeText(logFile, "");
        ChildProcessOptions options;
        options.executable = binaryDir() / "contract_host";
        options.arguments = {session.path().string(), scriptFile.string(), logFile.string()};
        options.environment = isolatedEnvironment(testHome());
        options.nullOutput = true;
        auto host = std::make_unique<TestChild>(options);
        // Its first ready marker, so the program finds a host there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(session / "file-dialog.ready") && std::chrono::steady_clock::now() < deadline &&
               host->isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists(session / "file-dialog.ready")) {
            ADD_FAILURE() << "the contract's host wrote no ready marker";
            return {};
        }
        auto output = run(program, arguments, [] {}, std::move(extra));
        host.reset();
        fs::remove(session / "file-dialog.ready");
        std::istringstream lines(readText(logFile));
        for (std::string line; std::getline(lines, line);) requests.push_back(line);
        return output;
    }

    // What the adapter leaves in the session once its dialog has returned: nothing of its own.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(session.path()))
            if (entry.path().filename().string().starts_with("fd-")) names.push_back(entry.path().filename());
        return names;
    }

    TempDir dir;
    fs::path prefix = dir / "prefix";
    TempDir session;
    TempDir chosen;  // where the host's "user" picks files
    ScriptedPanel panel;
};

// The fields of one line the contract's host logged ("request operation=0 title=..."), texts
// decoded from their hexadecimal.
inline std::map<std::string, std::string> loggedRequest(const std::string& line) {
    auto decode = [](const std::string& hex) {
        std::string text;
        if (hex == "-") return text;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return text;
    };
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    words >> word;
    fields["kind"] = word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
        if (key == "title" || key == "directory" || key == "name" || key == "extension") {
            fields[key] = decode(value);
        } else if (key == "filters") {
            std::string filters;
            std::istringstream list(value);
            for (std::string filter; std::getline(list, filter, ',');) {
                const auto colon = filter.find(':');
                if (colon == std::string::npos) continue;
                if (!filters.empty()) filters += "|";
                filters += decode(filter.substr(0, colon)) + ":" + decode(filter.substr(colon + 1));
            }
            fields[key] = filters;
        } else {
            fields[key] = value;
        }
    }
    return fields;
}

}  // namespace qelvan::testing
