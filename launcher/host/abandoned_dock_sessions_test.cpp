#include "host/abandoned_dock_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/dock_session_owner.h"
#include "support/delegating_process_table.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;
using Owner = DockSessionOwner::Owner;

// The host's process table, seen as another user would see it: every directory belongs to
// someone else.
class ForeignUserTable : public testing::DelegatingProcessTable {
public:
    using DelegatingProcessTable::DelegatingProcessTable;
    uid_t realUserID() const override { return host_.realUserID() + 1; }
};

// A launcher that has gone: a child that ran and was reaped.
Owner goneOwner(const ProcessTable& table) {
    ChildProcessOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"0.2"};
    options.nullOutput = true;
    testing::TestChild child(options);
    auto record = table.record(child.pid());
    EXPECT_TRUE(record);
    Owner owner{child.pid(), record ? record->start : ProcessStartTime{}};
    EXPECT_EQ(child.waitUntilExit(), 0);
    return owner;
}

// A session directory as a launcher leaves it: its owner record, the bridge's link, state and
// request files.
void sessionDirectory(const fs::path& directory, std::optional<Owner> owner, const fs::path& bridge) {
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
    if (owner) writeText(directory / "launcher.owner", DockSessionOwner::record(*owner));
    fs::create_symlink(bridge, directory / "QelvanStudioDockBridge.so");
    writeText(directory / "1234.json", R"({"pid":1234})");
    writeText(directory / "activate-1234.request", "X");
}

std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Fixture {
    TempDir dir;
    fs::path temporary = dir / "runtime";
    fs::path bridge = dir / "bundle/QelvanStudioDockBridge.so";
    std::unique_ptr<ProcessTable> table = makeProcessTable();
    Owner self = *DockSessionOwner::self(*table);
    Owner gone = goneOwner(*table);
    std::vector<std::string> notes;
    Note note = [this](const std::string& line) { notes.push_back(line); };

    Fixture() {
        fs::create_directories(temporary);
        fs::create_directories(bridge.parent_path());
        writeText(bridge, "library");
    }
};

TEST(AbandonedDockSessions, OnlyTheDirectoriesOfLaunchersThatAreGoneAreRemoved) {
    Fixture f;
    const Owner reused{f.self.pid, {f.self.start.seconds + 1, f.self.start.microseconds}};
    sessionDirectory(f.temporary / "qelvanstudio-dock-LIVE", f.self, f.bridge);
    sessionDirectory(f.temporary / "qelvanstudio-dock-GONE", f.gone, f.bridge);
    sessionDirectory(f.temporary / "qelvanstudio-dock-REUSED", reused, f.bridge);
    sessionDirectory(f.temporary / DockSessionOwner::stagingName("STAGED", f.gone), std::nullopt, f.bridge);
    sessionDirectory(f.temporary / DockSessionOwner::stagingName("MAKING", f.self), std::nullopt, f.bridge);
    // Made by a launcher that wrote no record: whose it is cannot be told.
    sessionDirectory(f.temporary / "qelvanstudio-dock-UNKNOWN", std::nullopt, f.bridge);
    // Links are never followed, to a directory or inside one, and other names are not ours.
    sessionDirectory(f.dir / "elsewhere", f.gone, f.bridge);
    fs::create_directory_symlink(f.dir / "elsewhere", f.temporary / "qelvanstudio-dock-LINK");
    writeText(f.temporary / "qelvanstudio-dock-FILE", DockSessionOwner::record(f.gone));
    sessionDirectory(f.temporary / "other-GONE", f.gone, f.bridge);

    AbandonedDockSessions::remove(testing::hostFiles(), *f.table, f.temporary, f.note);

    EXPECT_EQ(namesIn(f.temporary),
              (std::vector<std::string>{DockSessionOwner::stagingName("MAKING", f.self), "other-GONE", "qelvanstudio-dock-FILE",
                                        "qelvanstudio-dock-LINK", "qelvanstudio-dock-LIVE", "qelvanstudio-dock-UNKNOWN"}));
    EXPECT_EQ(namesIn(f.dir / "elsewhere").size(), 4u);
    EXPECT_EQ(testing::readText(f.bridge), "library");
    std::sort(f.notes.begin(), f.notes.end());
    const std::string gone = std::to_string(f.gone.pid), self = std::to_string(f.self.pid);
    EXPECT_EQ(f.notes, (std::vector<std::string>{
                           "removed dock session directory " + DockSessionOwner::stagingName("STAGED", f.gone) +
                               " of launcher pid=" + gone + " that is gone",
                           "removed dock session directory qelvanstudio-dock-GONE of launcher pid=" + gone + " that is gone",
                           "removed dock session directory qelvanstudio-dock-REUSED of launcher pid=" + self + " that is gone",
                       }));
}

TEST(AbandonedDockSessions, AnotherUsersDirectoriesAreLeftAlone) {
    Fixture f;
    sessionDirectory(f.temporary / "qelvanstudio-dock-GONE", f.gone, f.bridge);
    sessionDirectory(f.temporary / DockSessionOwner::stagingName("STAGED", f.gone), std::nullopt, f.bridge);
    ForeignUserTable foreign(*f.table);
    AbandonedDockSessions::remove(testing::hostFiles(), foreign, f.temporary, f.note);
    EXPECT_EQ(namesIn(f.temporary).size(), 2u);
    EXPECT_TRUE(f.notes.empty());
}

TEST(AbandonedDockSessions, WhatCannotBeRemovedIsLoggedAndTheRestStillGoes) {
    Fixture f;
    sessionDirectory(f.temporary / "qelvanstudio-dock-A", f.gone, f.bridge);
    sessionDirectory(f.temporary / "qelvanstudio-dock-B", f.gone, f.bridge);
    testing::FaultyFileSystem faulty(1);
    AbandonedDockSessions::remove(faulty, *f.table, f.temporary, f.note);
    EXPECT_EQ(namesIn(f.temporary).size(), 1u);
    ASSERT_EQ(f.notes.size(), 2u);
    std::sort(f.notes.begin(), f.notes.end());
    EXPECT_TRUE(f.notes[0].find(" that is gone left in place: ") != std::string::npos) << f.notes[0];
    EXPECT_TRUE(f.notes[1].starts_with("removed dock session directory qelvanstudio-dock-")) << f.notes[1];

    // A temporary directory that is not there is nothing to clear.
    f.notes.clear();
    AbandonedDockSessions::remove(testing::hostFiles(), *f.table, f.dir / "missing", f.note);
    EXPECT_TRUE(f.notes.empty());
}

// A start killed while it removes a dead launcher's directory, or a launcher killed in its own
// clean-up: the directory is renamed to a name that carries its owner before anything in it
// goes, so what is left is still known to be a dead launcher's and goes at the next start.
TEST(AbandonedDockSessions, ARemovalCutShortLeavesADirectoryTheNextStartStillRemoves) {
    Fixture f;
    sessionDirectory(f.temporary / "qelvanstudio-dock-CUT", f.gone, f.bridge);
    // The second change, the removal after the rename, fails as a kill would cut it short.
    testing::FaultyFileSystem faulty(2);
    AbandonedDockSessions::remove(faulty, *f.table, f.temporary, f.note);
    EXPECT_EQ(namesIn(f.temporary), std::vector<std::string>{DockSessionOwner::stagingName("CUT", f.gone)});
    // The record went first, as it may when the removal is cut short.
    fs::remove(f.temporary / DockSessionOwner::stagingName("CUT", f.gone) / "launcher.owner");
    f.notes.clear();
    AbandonedDockSessions::remove(testing::hostFiles(), *f.table, f.temporary, f.note);
    EXPECT_TRUE(fs::is_empty(f.temporary));
    EXPECT_EQ(f.notes, std::vector<std::string>{"removed dock session directory " +
                                                DockSessionOwner::stagingName("CUT", f.gone) + " of launcher pid=" +
                                                std::to_string(f.gone.pid) + " that is gone"});
}

}  // namespace
}  // namespace qelvan
