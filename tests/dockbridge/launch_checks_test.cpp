/*
 * Checks the small decisions made from a process's path and texts: whether it is the loader, which
 * parent pid and which boolean a text gives, and which client its arguments name. Each test walks
 * a table of inputs with expected results and prints the input when a row fails. The command-line
 * rows go through rolesOf, which feeds a fresh ArgumentScanner piece by piece and takes the answer
 * from finish.
 */
#include "dockbridge/launch_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace qelvan::dockbridge {
namespace {

// Only the last path component counts, and it has to match exactly, including case: a suffix, a
// trailing slash or an appended " (deleted)" makes the answer false.
TEST(DockBridgeLaunchChecks, OnlyTheEngineLoaderWakesTheBridge) {
    struct Row {
        const char* path;
        bool loader;
    } rows[] = {
        {"/opt/App/Contents/Resources/WineEngine/lib/wine/wine64", true},
        {"/usr/bin/wine", true},
        {"wine64", true},
        {"/usr/lib/wine/wineserver", false},
        {"/usr/lib/wine/wine64-preloader", false},
        {"/usr/lib/wine/Wine64", false},
        {"/usr/lib/wine64/", false},
        {"/usr/lib/wine/wine64 (deleted)", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(isWineLoader(row.path), row.loader) << row.path;
    EXPECT_FALSE(isWineLoader(nullptr));
}

// Leading blanks and a sign are accepted, but anything after the digits gives 0. A value out of
// range also gives 0 and is not clamped: 2147483647 is kept, 2147483648 becomes 0.
TEST(DockBridgeLaunchChecks, ParentIsADecimalIntegerOrZero) {
    struct Row {
        const char* text;
        std::int32_t value;
    } rows[] = {
        {"4242", 4242}, {"1", 1},         {"-7", -7},   {"+12", 12}, {"2147483647", 2147483647}, {"2147483648", 0},
        {"", 0},        {"12abc", 0},     {"abc", 0},   {"0x10", 0}, {"99999999999999999999", 0}, {"  15", 15},
    };
    for (const auto& row : rows) EXPECT_EQ(parentFromText(row.text), row.value) << '"' << row.text << '"';
    EXPECT_EQ(parentFromText(nullptr), 0);
}

// Numbers count by value, so "01" is true and "00" false.
TEST(DockBridgeLaunchChecks, TrackIsReadAsABoolean) {
    for (const char* yes : {"1", "01", "7", "YES", "y", "true", "T", " 1"}) EXPECT_TRUE(booleanFromText(yes)) << yes;
    for (const char* no : {"0", "", "no", "false", "00", "x1"}) EXPECT_FALSE(booleanFromText(no)) << no;
    EXPECT_FALSE(booleanFromText(nullptr));
}

// `piece` must be above 0, or the loop would not advance. An empty command line makes no feed
// call, so finish has to answer false for both roles from the scanner's initial state.
ArgumentRoles rolesOf(const std::string& cmdline, std::size_t piece) {
    ArgumentScanner scanner;
    for (std::size_t at = 0; at < cmdline.size(); at += piece)
        scanner.feed(cmdline.data() + at, std::min(piece, cmdline.size() - at));
    return scanner.finish();
}

TEST(DockBridgeLaunchChecks, ArgumentsNameTheClientWhateverTheirSlashesAndCase) {
    using namespace std::string_literals;
    struct Row {
        // The s suffix keeps the embedded NULs, where a plain literal would end at the first one.
        // A digit placed right after \0 would be read as part of the octal escape.
        std::string cmdline;  // as /proc/PID/cmdline holds it
        bool client;
        bool mainClient;
    } rows[] = {
        {"/engine/wine64\0C:\\Program Files\\X\\QELVANSTUDIO.EXE\0"s, true, true},
        {"/engine/wine64\0C:/users/me/AppData/autoupdate.exe\0--silent\0"s, true, false},
        {"/engine/wine64\0autoupdate.exe\0"s, true, false},
        {"/engine/wine64\0qelvanstudio.exe"s, true, true},  // the last argument without its NUL
        {"/engine/wine64\0C:\\x\\QelvanStudio.exe\\\0"s, true, true},  // a trailing separator
        {"/engine/wine64\0autoupdate.exe\0Z:\\qelvanstudio.exe\0"s, true, true},
        {"/engine/wine64\0C:\\windows\\system32\\services.exe\0"s, false, false},
        {"/engine/wine64\0xqelvanstudio.exe\0"s, false, false},
        {"/engine/wine64\0qelvanstudio.exe.bak\0"s, false, false},
        {"/engine/wine64\0qelvanstudio.exe \0"s, false, false},
        {"/engine/wine64\0C:\\QELVANSTUDIO.EXE\\sub\0"s, false, false},
        {"/engine/wine64\0qelvanstudio\0.exe\0"s, false, false},
        {""s, false, false},
    };
    for (const auto& row : rows) {
        // Pieces of every size: the kernel hands the file over in chunks.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1024}}) {
            // With pieces of 1 every name is split across feeds, while 1024 exceeds each row and
            // hands it over in one call, so the roles must not depend on where a chunk ends.
            ArgumentRoles roles = rolesOf(row.cmdline, piece);
            EXPECT_EQ(roles.client, row.client) << row.cmdline << " in pieces of " << piece;
            EXPECT_EQ(roles.mainClient, row.mainClient) << row.cmdline << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace qelvan::dockbridge
