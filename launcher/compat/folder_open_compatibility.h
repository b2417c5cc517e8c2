#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/module_hooks.h"
#include "platform/file_system.h"

namespace qelvan {

// Points the prefix's folder verbs and the application path of explorer.exe at the
// folder-open helper, which hands folders to the host's file manager. Associations set up by
// the user or another program are left alone and logged; Wine's default DDE handler for folders
// is set aside and kept for restoring; "system.reg" is backed up before each change; and a state
// record lists exactly what this module changed, so that switching off restores the previous
// configuration. All edits are made in "system.reg"; "user.reg" is only read.
namespace FolderOpenCompatibility {

// What the module did to the prefix, kept in `stateFileName` as pretty, key-sorted JSON.
struct State {
    int schema = 1;
    // `currentRevision` once a run completed; a run in progress keeps the previous value.
    std::optional<int> revision;
    // The switch of the run that wrote the record.
    bool enabled = false;
    // False while a run writes its files.
    bool complete = false;
    // Sections whose "@" value this module set (each one of `targets()`).
    std::vector<std::string> commands;
    // Sections that did not exist before this module set their value (each also in `commands`).
    std::vector<std::string> createdSections;
    // Wine's DDE blocks as removed from "system.reg": a header line and the lines up to the
    // next header, joined by line feeds.
    std::vector<std::string> originalDDE;
    // Digest texts of every helper resource this module ever installed.
    std::vector<std::string> helperHashes;

    bool operator==(const State&) const = default;

    // The JSON object; "revision" is left out when absent.
    nlohmann::json toJson() const;
    // Throws an Error of the JSON domain naming `what` when a required member is missing or any
    // member has the wrong type. Undeclared members are ignored.
    static State fromJson(const nlohmann::json& value, const std::string& what);
    // The record's own rules: schema 1, commands among the targets, created sections among the
    // commands, DDE blocks made of DDE sections only, digests in lower-case hexadecimal.
    bool isValid() const;
};

inline constexpr int currentRevision = 3;

// Files, relative to the prefix directory.
inline constexpr const char* stateFileName = ".qelvanstudio-folder-open.json";
inline constexpr const char* backupDirectoryName = ".qelvanstudio-folder-open-backups";
inline constexpr const char* installedHelperPath = "drive_c/windows/system32/qelvanstudio-folder-open.exe";
// The installed helper as Windows sees it.
inline constexpr const char* helperWindowsPath = "C:\\windows\\system32\\qelvanstudio-folder-open.exe";

// The six managed sections of "system.reg" in their written form, in the order they are
// configured: the open and explore commands of folder and Directory, then the application
// paths of explorer.exe.
const std::vector<std::string>& targets();

// The "@" line of the four command sections: the quoted helper path and the quoted folder
// argument "%1\." as a registry string.
const std::string& command();
// The "@" line of the two App Paths sections: the helper path as a plain string value.
const std::string& helperPathLine();
// The line `section` must hold when the module has set it.
const std::string& expectedLine(std::string_view section);

// Wine's default DDE handler for opening folders.
inline constexpr const char* ddeSection = "Software\\\\Classes\\\\folder\\\\shell\\\\open\\\\ddeexec";
inline constexpr const char* viewFolderLine = "@=\"[ViewFolder(%l, %I, %S)]\"";
inline constexpr const char* foldersLine = "@=\"Folders\"";

// True when the text has a header of `section`, without regard to case.
bool hasSection(std::string_view text, std::string_view section);

// The DDE section itself or one of its subsections (a path below it), without regard to case.
bool isDDESection(std::string_view path);

// Moves the DDE section and its subsections out of a registry text: the remaining text and
// the blocks, each a header and its lines up to the next header, joined by line feeds.
std::pair<std::string, std::vector<std::string>> splitDDE(std::string_view text);

// The text without `section` when that section holds nothing but blank lines and comments and
// has no subsection; otherwise the text unchanged.
std::string removingEmptySection(std::string_view section, std::string_view text);

// Configures folder opening (`enabled`) or restores what was there before, and returns true
// when it changed or confirmed the prefix and wrote a completed state record, false when
// nothing had to be done. `helper` is the helper resource, needed when switched on. `prepare`
// is called at most once, before any registry file is read. Failures are thrown: the module's
// FolderOpenError cases, or platform errors passed on unchanged; any failure before the first
// write leaves the prefix untouched.
bool apply(FileSystem& files, const std::filesystem::path& prefix, const std::optional<std::filesystem::path>& helper, bool enabled,
           const Prepare& prepare, const Note& note);

}  // namespace FolderOpenCompatibility

}  // namespace qelvan
