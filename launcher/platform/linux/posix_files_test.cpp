/*
 * Checks statusOf against a small tree of a file, a link to it, a directory and two paths that
 * lead nowhere, then the exact size and modification time of the file.
 */
#include "platform/linux/posix_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using files::FileKind;
using testing::TempDir;

TEST(PosixFiles, StatusOfTellsKindSizeAndModificationTimeWithoutFollowingALink) {
    TempDir dir;
    files::writeFileAtomically(dir / "file", "12345", 0644);
    // The quarter second shows whether the nanosecond part is carried over: a result in whole
    // seconds would be off by 250 ms.
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
                          std::chrono::milliseconds(250);
    fs::last_write_time(dir / "file", std::chrono::file_clock::from_sys(modified));
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");

    struct Case {
        const char* name;
        fs::path path;
        std::optional<FileKind> kind;
    };
    // The last two rows reach absence by different errors: ENOENT for the missing name, ENOTDIR
    // for a name below a regular file.
    const Case cases[] = {
        {"regular file", dir / "file", FileKind::regular},
        {"link to it", dir / "link", FileKind::symbolicLink},
        {"directory", dir / "folder", FileKind::directory},
        {"missing", dir / "missing", std::nullopt},
        {"below a file", dir / "file" / "child", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = files::statusOf(c.path);
        // ASSERT ends the test on a mismatch, so the expected kind below is dereferenced only when
        // it is present.
        ASSERT_EQ(status.has_value(), c.kind.has_value());
        if (status) {
            EXPECT_EQ(status->kind, *c.kind);
        }
    }
    auto status = files::statusOf(dir / "file");
    EXPECT_EQ(status->size, 5u);
    EXPECT_EQ(status->modified, modified);
}

}  // namespace
}  // namespace qelvan
