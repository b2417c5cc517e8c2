#include "compat/folder_open_compatibility.h"

#include <algorithm>
#include <cerrno>

#include "compat/folder_open_error.h"
#include "compat/registry_target.h"
#include "platform/utf8_text.h"
#include "compat/wine_registry_text.h"
#include "base/records.h"
#include "platform/sha256.h"
#include "platform/uuid.h"
#include "platform/file_system.h"

namespace qelvan::FolderOpenCompatibility {

namespace {

namespace fs = std::filesystem;
using files::Bytes;
using files::FileKind;

constexpr const char* registryFormatLine = "WINE REGISTRY Version 2";
constexpr const char* configuredNote =
    "native folder opening configured via winebrowser (directory verbs + explorer + empty-file working directory)";
constexpr const char* restoredNote = "native folder opening restored to previous configuration";

// The kind of the item itself (links are not followed); a missing item is the platform's
// no-such-file error.
FileKind kindOfExisting(FileSystem& files, const fs::path& path) {
    auto kind = files.kindOf(path);
    if (!kind) throw posixError(ENOENT, "无法读取文件属性：" + path.string());
    return *kind;
}

void requireRegular(FileSystem& files, const fs::path& path) {
    if (kindOfExisting(files, path) != FileKind::regular)
        throw FolderOpenError::unexpectedFileType(path.filename().string());
}

void requireDirectory(FileSystem& files, const fs::path& path) {
    if (kindOfExisting(files, path) != FileKind::directory) throw FolderOpenError::unexpectedPath(path.filename().string());
}

// The bytes of a file that requireRegular accepted. The read itself refuses a link or
// non-regular item again, so one swapped in after the check is refused the same way.
Bytes readRegular(FileSystem& files, const fs::path& path) {
    files::RegularRead read = files.readRegularFile(path);
    if (read.notRegular) throw FolderOpenError::unexpectedFileType(path.filename().string());
    if (!read.bytes) throw posixError(ENOENT, "无法打开文件：" + path.string());
    return std::move(*read.bytes);
}

std::string hash(std::string_view bytes) { return sha256Text(bytes); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void addUnlessPresent(std::vector<std::string>& list, const std::string& item) {
    if (!contains(list, item)) list.push_back(item);
}

RegistryTarget systemTarget(const std::string& section) { return {"system.reg", section, "@"}; }
RegistryTarget userTarget(const std::string& section) { return {"user.reg", section, "@"}; }

const std::string& folderOpenSection() { return targets().front(); }

// Wine's own DDE handler, recognised by its ViewFolder command and its "Folders" server name.
bool isWineDDEHandler(std::string_view systemText) {
    auto view = WineRegistryText::entry(systemText, systemTarget(ddeSection));
    auto application = WineRegistryText::entry(systemText, systemTarget(std::string(ddeSection) + "\\\\application"));
    return view && *view == viewFolderLine && application && *application == foldersLine;
}

// Points each target the user and other programs left alone at the helper. Wine's DDE handler
// would take folder requests before the open command is consulted, so it is set aside.
void configure(std::string& systemText, const std::string& userText, State& working, const Note& note) {
    for (const std::string& section : targets()) {
        const std::string& expected = expectedLine(section);
        auto user = WineRegistryText::entry(userText, userTarget(section));
        if (user && *user != expected) {
            note("folder opening: preserved custom user association");
            continue;
        }
        auto existing = WineRegistryText::entry(systemText, systemTarget(section));
        if (existing) {
            if (*existing != expected) note("folder opening: preserved existing association");
            continue;
        }
        if (section == folderOpenSection()) {
            if (!splitDDE(userText).second.empty()) {
                note("folder opening: preserved custom user DDE handler");
                continue;
            }
            auto [remaining, blocks] = splitDDE(systemText);
            if (!blocks.empty()) {
                if (!isWineDDEHandler(systemText)) {
                    note("folder opening: preserved custom DDE handler");
                    continue;
                }
                systemText = std::move(remaining);
                // Blocks saved by an earlier run are Wine's originals; keep those.
                if (working.originalDDE.empty()) working.originalDDE = std::move(blocks);
            }
        }
        if (!hasSection(systemText, section)) addUnlessPresent(working.createdSections, section);
        systemText = WineRegistryText::replacing(systemText, systemTarget(section), expected);
        addUnlessPresent(working.commands, section);
    }
}

// Undoes only values that still hold exactly what this module wrote; anything changed since
// belongs to somebody else.
void restore(std::string& systemText, const State& working) {
    for (const std::string& section : working.commands) {
        auto value = WineRegistryText::entry(systemText, systemTarget(section));
        if (value && *value == expectedLine(section))
            systemText = WineRegistryText::replacing(systemText, systemTarget(section), std::nullopt);
    }
    for (const std::string& section : working.createdSections) systemText = removingEmptySection(section, systemText);
    if (!WineRegistryText::entry(systemText, systemTarget(folderOpenSection())) && splitDDE(systemText).second.empty() &&
        !working.originalDDE.empty()) {
        systemText += '\n';
        for (size_t i = 0; i < working.originalDDE.size(); ++i) {
            if (i > 0) systemText += '\n';
            systemText += working.originalDDE[i];
        }
    }
}

void writeState(FileSystem& files, const fs::path& path, const State& state) {
    files.writeFileAtomically(path, records::encodePretty(state.toJson()));
}

// One new directory per changing run, never pruned: each holds "system.reg" as it was before.
void backUpSystemRegistry(FileSystem& files, const fs::path& prefix, const Bytes& oldBytes) {
    fs::path backups = prefix / backupDirectoryName;
    if (files.kindOf(backups)) requireDirectory(files, backups);
    fs::path run = backups / newUUID();
    files.createDirectories(run, 0700);
    files.writeFileAtomically(run / "system.reg", oldBytes);
}

}  // namespace

bool apply(FileSystem& files, const fs::path& prefix, const std::optional<fs::path>& helper, bool enabled, const Prepare& prepare,
           const Note& note) {
    // The record of earlier runs.
    const fs::path statePath = prefix / stateFileName;
    std::optional<State> state;
    // Existence follows a link (a dangling one is no state); the type check then refuses a link
    // that does lead somewhere.
    if (!files.exists(statePath)) {
        if (!enabled) return false;  // nothing was ever installed
    } else {
        requireRegular(files, statePath);
        State decoded = State::fromJson(records::decode(readRegular(files, statePath), stateFileName), stateFileName);
        if (!decoded.isValid()) throw FolderOpenError::unrecognizedState();
        state = std::move(decoded);
    }

    // The helper resource.
    std::optional<Bytes> resource;
    std::string resourceDigest;
    if (enabled) {
        if (!helper) throw FolderOpenError::missingHelper();
        requireRegular(files, *helper);
        resource = readRegular(files, *helper);
        resourceDigest = hash(*resource);
    }

    // The directories the helper goes into.
    for (const char* directory : {"drive_c", "drive_c/windows", "drive_c/windows/system32"})
        requireDirectory(files, prefix / directory);

    // The installed copy; a link of that name, dangling or not, is refused.
    const fs::path installed = prefix / installedHelperPath;
    std::optional<std::string> installedDigest;
    if (files.kindOf(installed)) {
        requireRegular(files, installed);
        installedDigest = hash(readRegular(files, installed));
    }

    // Nothing to do when the record matches the switch and the installed copy is the resource;
    // a copy this module cannot account for belongs to somebody else and stops the run.
    bool upToDate = state && state->enabled == enabled && state->complete && state->revision == currentRevision;
    if (upToDate) {
        if (!enabled) return false;
        if (installedDigest && *installedDigest == resourceDigest) return false;
    }
    if (enabled && installedDigest && *installedDigest != resourceDigest &&
        !(state && contains(state->helperHashes, *installedDigest)))
        throw FolderOpenError::foreignHelper();

    prepare();

    // The registry, read only now that the prefix's server has stopped writing it.
    const fs::path systemPath = prefix / "system.reg";
    const fs::path userPath = prefix / "user.reg";
    requireRegular(files, systemPath);
    requireRegular(files, userPath);
    const Bytes oldSystem = readRegular(files, systemPath);
    if (!utf8::isValid(oldSystem) || !std::string_view(oldSystem).starts_with(registryFormatLine))
        throw FolderOpenError::unrecognizedRegistry();
    const Bytes userText = readRegular(files, userPath);
    if (!utf8::isValid(userText)) throw posixError(EILSEQ, "无法以 UTF-8 读取文件：" + userPath.string());

    // The edits, on a working copy of the record.
    State working = state.value_or(State{});
    working.enabled = enabled;
    working.complete = false;
    std::string systemText = oldSystem;
    if (enabled)
        configure(systemText, userText, working, note);
    else
        restore(systemText, working);

    // What has to be written.
    const bool systemChanged = systemText != oldSystem;
    const bool copyHelper = enabled && (!installedDigest || *installedDigest != resourceDigest);
    const bool removeInstalled = !enabled && installedDigest && contains(working.helperHashes, *installedDigest);
    if (enabled) addUnlessPresent(working.helperHashes, resourceDigest);

    // The record goes first, listing everything about to be installed, so that a run cut
    // short is finished by the next start and its helper copy is recognised as ours.
    if (systemChanged) backUpSystemRegistry(files, prefix, oldSystem);
    if (systemChanged || copyHelper || removeInstalled) writeState(files, statePath, working);
    if (copyHelper) files.writeFileAtomically(installed, *resource);
    if (systemChanged) files.writeFileAtomically(systemPath, systemText);
    if (removeInstalled) files.removeItem(installed);
    working.revision = currentRevision;
    working.complete = true;
    writeState(files, statePath, working);
    note(enabled ? configuredNote : restoredNote);
    return true;
}

}  // namespace qelvan::FolderOpenCompatibility
