/*
 * Applies a display plan to Wine's two registry files in an order that lets a failed run be
 * undone. `apply` compares the plan with the stored state, reads registries and baseline, makes
 * its edits in memory, saves a backup and the baseline, then replaces the registry files and
 * writes the state last. A state file therefore marks a finished run. Each value is worked out
 * from its baseline entry, not from what the registry holds now, so switching between plans does
 * not pile changes on top of each other.
 */
#include "compat/ui_profile.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "compat/registry_document.h"
#include "compat/ui_error.h"
#include "platform/utf8_text.h"
#include "compat/wine_registry_text.h"
#include "base/records.h"
#include "platform/uuid.h"
#include "platform/file_system.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view registryHeader = "WINE REGISTRY Version 2";
const std::string userReg = "user.reg";
const std::string systemReg = "system.reg";
// Four backslashes here are two in the string, matching the doubled form in the registry file.
const std::string fontSubstitutesSection = "Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontSubstitutes";

// These values move as a group: all follow the plan's DPI, or all return to their baseline.
const std::vector<RegistryTarget>& dpiTargets() {
    static const std::vector<RegistryTarget> targets = {
        {userReg, "Software\\\\Wine\\\\Mac Driver", "RetinaMode"},
        {userReg, "Control Panel\\\\Desktop", "LogPixels"},
        {userReg, "Software\\\\Wine\\\\Fonts", "LogPixels"},
        {systemReg, "System\\\\ControlSet001\\\\Hardware Profiles\\\\Current\\\\Software\\\\Fonts", "LogPixels"},
    };
    return targets;
}

const RegistryTarget& fontLinkTarget() {
    static const RegistryTarget target{
        systemReg, "Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontLink\\\\SystemLink", "Tahoma"};
    return target;
}

Error unreadableBaseline() { return records::unreadableRecord(UIProfile::baselineFileName); }

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// For 192 this gives "RetinaMode"="y" and "LogPixels"=dword:000000c0; for 96 it gives "n" and
// 00000060.
std::string dpiReplacement(const RegistryTarget& target, int dpi) {
    if (target.name == "RetinaMode") return inQuotes("RetinaMode") + "=" + inQuotes(dpi == 192 ? "y" : "n");
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(dpi));
    return inQuotes(target.name) + "=dword:" + digits;
}

// One registry file through the run: its bytes as read (for the backup and for undoing a
// failed write) and the working text the edits go into.
struct RegistryFile {
    std::string name;
    std::shared_ptr<const files::Bytes> asRead;
    RegistryDocument working;
};

// A missing file means an empty baseline, but a damaged one throws. Starting afresh instead would
// record values written by an earlier run as the originals.
std::vector<UIProfile::Original> readBaseline(FileSystem& files, const fs::path& path) {
    std::vector<UIProfile::Original> baseline;
    // A dangling link is no baseline; one written later replaces it.
    if (!files.exists(path)) return baseline;
    const nlohmann::json list = records::decode(files.readFile(path), UIProfile::baselineFileName);
    if (!list.is_array()) throw unreadableBaseline();
    try {
        // A record's own error is replaced by one that names the baseline file.
        for (const auto& record : list) baseline.push_back(uiOriginalFromJson(record));
    } catch (const Error&) {
        throw unreadableBaseline();
    }
    return baseline;
}

}  // namespace

UIProfile::UIProfile(FileSystem& files, fs::path prefix) : files_(files), prefix_(std::move(prefix)) {}

const std::vector<std::string>& UIProfile::fontNames() {
    static const std::vector<std::string> names = {
        "Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "SimSun", "Microsoft YaHei",
        "Microsoft YaHei UI",
    };
    return names;
}

std::vector<RegistryTarget> UIProfile::fontTargets() {
    std::vector<RegistryTarget> targets;
    for (const std::string& name : fontNames()) targets.push_back({systemReg, fontSubstitutesSection, name});
    return targets;
}

const std::vector<RegistryTarget>& UIProfile::windowFontTargets() {
    static const std::vector<RegistryTarget> targets = [] {
        std::vector<RegistryTarget> list;
        for (const char* name : {"CaptionFont", "SmCaptionFont", "IconFont", "MenuFont", "MessageFont", "StatusFont"})
            list.push_back({userReg, "Control Panel\\\\Desktop\\\\WindowMetrics", name});
        return list;
    }();
    return targets;
}

std::vector<RegistryTarget> UIProfile::managedTargets() {
    // A copy, because the other groups are appended to it: 4 DPI values, 7 substitutes, 6 window
    // fonts and 1 font link make the eighteen.
    std::vector<RegistryTarget> targets = dpiTargets();
    for (auto& target : fontTargets()) targets.push_back(target);
    for (const auto& target : windowFontTargets()) targets.push_back(target);
    targets.push_back(fontLinkTarget());
    return targets;
}

bool UIProfile::apply(const UIPlan& plan, const Prepare& prepare, const Note& note) {
    const fs::path statePath = prefix_ / stateFileName;
    const fs::path baselinePath = prefix_ / baselineFileName;

    // An unreadable or undecodable state only means that the profile is written again.
    std::optional<files::Bytes> previousState;
    try {
        // Assigned before decoding, so the raw bytes are kept even when they do not decode and can
        // be put back after a failed write.
        previousState = files_.readRegularFile(statePath).bytes;
        if (previousState) {
            auto stored = uiPlanFromJson(records::decode(*previousState, stateFileName));
            // The registry files are not consulted, so values changed there by other means since
            // the last run stay as they are.
            if (stored && *stored == plan) return false;
        }
    } catch (const Error&) {
    }

    if (prepare) prepare();

    const std::vector<RegistryTarget> targets = managedTargets();
    std::vector<RegistryFile> registries;
    // The pointer leads into `registries` and is valid only until the next push_back, so callers
    // use it at once and do not keep it.
    auto fileFor = [&](const std::string& name) -> RegistryFile* {
        for (auto& file : registries)
            if (file.name == name) return &file;
        return nullptr;
    };
    for (const auto& target : targets) {
        // Many targets share a file; each file is read once and gets one working document that
        // collects all its edits.
        if (fileFor(target.file)) continue;
        auto bytes = std::make_shared<const files::Bytes>(files_.readFile(prefix_ / target.file));
        // Both files are checked before this function writes anything.
        if (!std::string_view(*bytes).starts_with(registryHeader) || !utf8::isValid(*bytes))
            throw UIError::unrecognizedRegistry();
        registries.push_back({target.file, bytes, RegistryDocument(bytes)});
    }

    // The first value seen for a target stays its baseline for good.
    std::vector<Original> baseline = readBaseline(files_, baselinePath);
    std::unordered_map<RegistryTarget, std::optional<std::string>> baselineEntries;
    // `emplace` keeps the first record if a target occurs twice.
    for (const auto& record : baseline) baselineEntries.emplace(record.target, record.entry);
    // Fills in targets the baseline does not know yet, all of them on a first run. This has to
    // finish before the edits below, because it reads the same working documents they change.
    for (const auto& target : targets) {
        if (baselineEntries.count(target)) continue;
        auto entry = fileFor(target.file)->working.entry(target);
        baseline.push_back({target, entry});
        baselineEntries.emplace(target, entry);
    }

    std::unordered_set<RegistryTarget> inDPIGroup(dpiTargets().begin(), dpiTargets().end());
    std::vector<RegistryTarget> substitutes = fontTargets();
    std::unordered_set<RegistryTarget> inSubstitutes(substitutes.begin(), substitutes.end());
    std::unordered_set<RegistryTarget> inWindowMetrics(windowFontTargets().begin(), windowFontTargets().end());

    for (const auto& target : targets) {
        const std::optional<std::string>& original = baselineEntries.at(target);
        // Starting from the baseline means that whatever the plan leaves open is restored. An
        // absent baseline entry removes the value, and a legacy plan, having neither DPI nor font,
        // restores everything.
        std::optional<std::string> replacement = original;
        if (inDPIGroup.count(target)) {
            if (plan.dpi) replacement = dpiReplacement(target, *plan.dpi);
        } else if (inSubstitutes.count(target)) {
            // Tahoma's own substitute is removed, not set; it reaches the font through the link
            // value below when the file name is known.
            if (plan.font)
                replacement = target.name == "Tahoma"
                                  ? std::nullopt
                                  : std::optional(inQuotes(target.name) + "=" + inQuotes(*plan.font));
        } else if (inWindowMetrics.count(target)) {
            // Converting a window font record can throw, which at this point leaves every file
            // untouched.
            if (plan.font) replacement = WineRegistryText::windowFont(original, target.name, *plan.font);
        } else if (target == fontLinkTarget()) {
            // Built from the baseline, never from the current value, so links added by an
            // earlier run are not repeated.
            if (plan.font && plan.fontFile)
                replacement = WineRegistryText::fontLink(original, *plan.font, *plan.fontFile);
        }
        fileFor(target.file)->working.replace(target, replacement);
    }

    // A fresh name for each run keeps it from overwriting an earlier backup.
    const std::string backup = newUUID();
    const fs::path backupDirectory = prefix_ / backupDirectoryName / backup;
    files_.createDirectories(backupDirectory, 0700);
    for (const auto& file : registries) files_.writeFileAtomically(backupDirectory / file.name, *file.asRead);

    // The baseline has to be on disk before the first registry write. If the process died in
    // between, the next run would take the new values for the originals.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : baseline) list.push_back(toJson(record));
    files_.writeFileAtomically(baselinePath, records::encodePretty(list));

    // A state naming the previous plan must not outlive registry files that no longer match
    // it: were the process to die between the writes below, that plan would be skipped on
    // the next start although the registry holds half of another one.
    if (previousState && files_.kindOf(statePath) == files::FileKind::regular) files_.removeItem(statePath);
    try {
        // Each write is atomic on its own, but the files together are not, hence the rollback
        // below. The pieces may point into the documents and the bytes as read, both of which live
        // until the function returns.
        for (const auto& file : registries) files_.writePiecesAtomically(prefix_ / file.name, file.working.pieces());
        files_.writeFileAtomically(statePath, records::encodePretty(toJson(plan)));
    } catch (...) {
        bool restored = true;
        // Every file is written back, including those not yet replaced, and one failure does not
        // stop the others. A failed state write lands here too.
        for (const auto& file : registries) {
            try {
                files_.writeFileAtomically(prefix_ / file.name, *file.asRead);
            } catch (...) {
                restored = false;
            }
        }
        // The old state may only come back over the registry files it describes; otherwise
        // the next start must find no state and write the plan again.
        if (previousState && restored) {
            try {
                // A failure here is swallowed: without a state the next start merely writes the
                // plan again, and the first error is the one to report.
                files_.writeFileAtomically(statePath, *previousState);
            } catch (...) {
            }
        }
        // The inner handlers are finished, so this passes on the error that began the rollback.
        throw;
    }

    // Called outside the try block, so an exception from the hook does not undo the finished run.
    // "original" stands for values taken from the baseline.
    if (note)
        note("UI profile applied: mode=" + rawValue(plan.mode) +
             ", DPI=" + (plan.dpi ? std::to_string(*plan.dpi) : "original") +
             ", font=" + plan.font.value_or("original") + "; registry backup=" + backup);
    return true;
}

nlohmann::json toJson(const UIProfile::Original& original) {
    nlohmann::json json = {{"target", toJson(original.target)}};
    // A missing key records that the value did not exist, which later means removing it, not
    // writing an empty one.
    if (original.entry) json["entry"] = *original.entry;
    return json;
}

UIProfile::Original uiOriginalFromJson(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("target"))
        throw records::unreadableRecord();
    // A malformed target throws from its own decoder.
    UIProfile::Original original{registryTargetFromJson(value.at("target")), std::nullopt};
    if (auto entry = value.find("entry"); entry != value.end() && !entry->is_null()) {
        if (!entry->is_string()) throw records::unreadableRecord();
        original.entry = entry->get<std::string>();
    }
    return original;
}

}  // namespace qelvan
