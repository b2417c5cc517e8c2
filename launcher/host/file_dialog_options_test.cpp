/*
 * Checks parse against a table of hand-built files, then checks bytes against the same builders.
 * The builders encode words themselves, so a wrong byte order in the code under test cannot cancel
 * itself out. A refused file is expected as nullopt.
 */
#include "host/file_dialog_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvan {
namespace {

std::string word(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::string file(std::uint32_t version, std::uint32_t flags, std::uint32_t owner, const std::string& more = "") {
    return word(FileDialogOptions::magic) + word(version) + word(flags) + word(owner) + more;
}

TEST(FileDialogOptions, ReadsVersionOneAndWhatLaterVersionsKeepOfIt) {
    // Two of the flags default to true and must be cleared to match a flags word of 0.
    FileDialogOptions none;
    none.overwritePrompt = false;
    none.fileMustExist = false;
    FileDialogOptions all;
    all.createPrompt = true;
    all.ownerWindow = 0x1e00003;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<FileDialogOptions> expected;
    };
    // The sizes sit around the limits: 15 bytes is one short of the fixed fields, 16 + 40 = 56 is
    // accepted with its tail skipped, and 16 + 4096 = 4112 is over the maximum.
    const std::vector<Case> cases = {
        {"no flag", file(1, 0, 0), none},
        {"every flag and an owner", file(1, 7, 0x1e00003), all},
        {"a flag this version does not know", file(1, 0x80000000, 0), none},
        {"a later version with more fields", file(2, 7, 0x1e00003, std::string(40, 'x')), all},
        {"version 0", file(0, 7, 0), std::nullopt},
        {"another magic", "QFD1" + file(1, 7, 0).substr(4), std::nullopt},
        {"cut short", file(1, 7, 0).substr(0, 15), std::nullopt},
        {"empty", "", std::nullopt},
        {"larger than the limit", file(2, 7, 0, std::string(FileDialogOptions::maximumSize, 'x')), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FileDialogOptions::parse(c.bytes), c.expected) << c.what;
    EXPECT_EQ(all.bytes(), file(1, 7, 0x1e00003));
    // 5 is overwritePrompt (1) plus fileMustExist (4).
    EXPECT_EQ(FileDialogOptions().bytes(), file(1, 5, 0)) << "the defaults: asks before replacing, existing files";
}

}  // namespace
}  // namespace qelvan
