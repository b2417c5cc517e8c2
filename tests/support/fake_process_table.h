#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/process_table.h"
#include "platform/running_applications.h"

namespace qelvan::testing {

// The user, the launcher's own pid and the time the fake table answers with.
inline constexpr uid_t kFakeUser = 501;
inline constexpr std::int32_t kFakeSelf = 77;
inline constexpr double kFakeNow = 1'800'000'000.0;
inline const std::string kFakeWine = "/bundle/Contents/Resources/WineEngine/lib/wine/wine64";
inline const std::string kFakeServer = "/bundle/Contents/Resources/WineEngine/lib/wine/wineserver";

// One process of the fake table. By default: a live Wine process of the user, started ten
// seconds ago, whose parent is alive.
struct FakeProcess {
    std::int32_t pid = 0;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string executable = kFakeWine;
    uid_t user = kFakeUser;
    std::int32_t parent = 300;
    double startTime = kFakeNow - 10;
    // The kernel's start record, which tells a process from a later one under the same pid.
    ProcessStartTime start;
    int sizeError = 0;
    int readError = 0;
    bool alive = true;
    // When set, handed over instead of the arguments joined with zero bytes.
    std::optional<std::string> rawCommandLine;
};

// A process table that holds exactly `processes`, for the launcher whose pid is kFakeSelf.
class FakeProcessTable final : public ProcessTable {
public:
    std::vector<FakeProcess> processes;
    bool listingFails = false;
    // Called on every pause, so that a test can change the table while its caller waits.
    std::function<void(FakeProcessTable&)> onPause;
    mutable double steady = 1000;
    mutable int pauses = 0;

    std::vector<std::int32_t> processIdentifiers() const override {
        std::vector<std::int32_t> pids;
        if (listingFails) return pids;
        for (const auto& process : processes) pids.push_back(process.pid);
        return pids;
    }
    std::optional<Record> record(std::int32_t pid) const override {
        const FakeProcess* process = find(pid);
        if (!process || !process->alive) return std::nullopt;
        return Record{process->user, process->parent, process->startTime, process->start};
    }
    std::optional<std::string> executablePath(std::int32_t pid) const override {
        const FakeProcess* process = find(pid);
        if (!process || !process->alive) return std::nullopt;
        return process->executable;
    }
    ArgumentArea argumentArea(std::int32_t pid) const override {
        const FakeProcess* process = find(pid);
        ArgumentArea area;
        if (!process) {
            area.sizeError = ESRCH;
            return area;
        }
        area.sizeError = process->sizeError;
        area.readError = process->readError;
        if (area.sizeError || area.readError) return area;
        if (process->rawCommandLine) {
            area.commandLine = *process->rawCommandLine;
        } else {
            for (const auto& argument : process->arguments) area.commandLine += argument + '\0';
        }
        for (const auto& variable : process->environment) area.environment += variable + '\0';
        return area;
    }
    bool isAlive(std::int32_t pid) const override {
        const FakeProcess* process = find(pid);
        return process && process->alive;
    }
    std::int32_t ownPID() const override { return kFakeSelf; }
    uid_t realUserID() const override { return kFakeUser; }
    double now() const override { return kFakeNow; }
    double steadyNow() const override { return steady; }
    void pause(double seconds) const override {
        steady += seconds;
        ++pauses;
        if (onPause) onPause(const_cast<FakeProcessTable&>(*this));
    }

    FakeProcess* find(std::int32_t pid) {
        for (auto& process : processes)
            if (process.pid == pid) return &process;
        return nullptr;
    }
    const FakeProcess* find(std::int32_t pid) const { return const_cast<FakeProcessTable*>(this)->find(pid); }
};

// The desktop's applications as the test sets them.
class FakeApplications final : public RunningApplications {
public:
    std::set<pid_t> applications;
    std::unordered_set<pid_t> applicationPIDs() const override {
        ++looks;
        return {applications.begin(), applications.end()};
    }
    mutable int looks = 0;
};

}  // namespace qelvan::testing
