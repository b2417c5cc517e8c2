/*
 * Checks both what a scan returns and where the returned bytes live. Comparing data pointers tells
 * a borrowed candidate from a kept copy, which equal contents alone could not show. The cases
 * cover matching, answers given by identity, mismatches at various depths, shared ownership, and
 * items that are missing or not regular files.
 */
#include "platform/scanned_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

// Longer than the read buffer, so that matches and mismatches happen across chunks.
std::string large(char seed) {
    std::string bytes(200 * 1024, '\0');
    // The period of 251 does not divide the 64 KiB chunk, so successive chunks differ: the second
    // starts 25 steps into the pattern. Two seeds one apart give strings that differ at every
    // byte.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i % 251);
    return bytes;
}

TEST(ScannedFile, MatchingCandidateIsUsedInsteadOfACopy) {
    TempDir dir;
    const std::string a = large('a');
    const std::string b = large('b');
    replaceFile(dir / "file", b);
    // Both candidates have the file's size, so only the comparison of contents can rule out `a`.
    const ScanResult result = scanRegularFile(dir / "file", {a, b});
    ASSERT_FALSE(result.notRegular);
    ASSERT_TRUE(result.file.present());
    EXPECT_EQ(result.file.bytes().data(), b.data());
}

TEST(ScannedFile, WhatTheCallerKnowsByIdentityIsNotReadAgain) {
    TempDir dir;
    const std::string a = large('a');
    const std::string b = large('b');
    replaceFile(dir / "file", a);
    const ScanResult read = scanRegularFile(dir / "file", {a, b});
    ASSERT_TRUE(read.identity);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "file").c_str(), &status), 0);
    EXPECT_EQ(read.identity->inode, status.st_ino);
    EXPECT_EQ(read.identity->size, a.size());

    // Told that a file with this identity holds b, the scan believes it without reading.
    std::optional<FileIdentity> asked;
    // The answer is deliberately false: the file holds `a` but index 1 names `b`. Getting b's
    // bytes back shows that the contents were not read.
    const ScanResult believed = scanRegularFile(dir / "file", {a, b}, [&](const FileIdentity& identity) {
        asked = identity;
        return std::optional<std::size_t>(1);
    });
    EXPECT_EQ(asked, read.identity);
    EXPECT_EQ(believed.file.bytes().data(), b.data());
    EXPECT_EQ(believed.identity, read.identity);

    // An answer that cannot be right (no such candidate, another size) is not taken: the file
    // is read.
    for (std::size_t index : {std::size_t(2), std::size_t(0)}) {
        const std::string shorter = a.substr(1);
        // Index 2 is past the end of the two candidates, and index 0 names one that is a byte
        // shorter than the file. The reading that follows matches neither candidate, so the file's
        // own bytes come back.
        const ScanResult result = scanRegularFile(dir / "file", {shorter, b},
                                                  [&](const FileIdentity&) { return std::optional<std::size_t>(index); });
        EXPECT_EQ(result.file.bytes(), a);
    }
    // An absent file is absent whatever the caller knows.
    EXPECT_FALSE(scanRegularFile(dir / "missing", {a}, [](const FileIdentity&) { return std::optional<std::size_t>(0); })
                     .file.present());
}

TEST(ScannedFile, ContentsMatchingNoCandidateAreKept) {
    TempDir dir;
    const std::string candidate = large('a');
    struct Case {
        const char* name;
        std::string contents;
    };
    std::string lateChange = candidate;
    // Offset 150 KiB lies in the third 64 KiB chunk, so the first two match before the candidate
    // is dropped, and the result must join the candidate's prefix to the bytes read.
    lateChange[150 * 1024] ^= 1;
    const std::vector<Case> cases = {
        {"differs in a later chunk", lateChange},
        {"differs in the first byte", "x" + candidate.substr(1)},
        {"longer", candidate + "tail"},
        {"shorter", candidate.substr(0, 100 * 1024)},
        {"empty", ""},
    };
    // The first two cases have the candidate's size and are settled by comparing; the other three
    // are excluded by size before any read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replaceFile(dir / "file", c.contents);
        const ScanResult result = scanRegularFile(dir / "file", {candidate});
        ASSERT_TRUE(result.file.present());
        EXPECT_EQ(result.file.bytes(), c.contents);
        EXPECT_NE(result.file.bytes().data(), candidate.data());
    }
}

TEST(ScannedFile, CopiesShareTheKeptBytes) {
    TempDir dir;
    replaceFile(dir / "file", "small");
    ScannedFile copy;
    {
        const ScanResult result = scanRegularFile(dir / "file", {});
        // The copy outlives the result it came from, so it must hold a share of the bytes and not
        // just a view.
        copy = result.file;
    }
    EXPECT_EQ(copy.bytes(), "small");
    EXPECT_TRUE(copy == scanRegularFile(dir / "file", {}).file);
    EXPECT_FALSE(copy == ScannedFile());
}

TEST(ScannedFile, AbsentAndNonRegularItems) {
    TempDir dir;
    EXPECT_FALSE(scanRegularFile(dir / "missing", {}).file.present());
    EXPECT_FALSE(scanRegularFile(dir / "missing/below", {}).file.present());
    EXPECT_FALSE(scanRegularFile(dir / "missing", {}).notRegular);

    replaceFile(dir / "regular", "x");
    fs::create_symlink(dir / "regular", dir / "link");
    fs::create_directory(dir / "directory");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link leads to a regular file with exactly the candidate's contents and is still refused,
    // so links are not followed. The fifo has no writer: an ordinary blocking open for reading
    // would hang here.
    for (const char* name : {"link", "directory", "fifo"}) {
        const ScanResult result = scanRegularFile(dir / name, {"x"});
        EXPECT_TRUE(result.notRegular) << name;
        EXPECT_FALSE(result.file.present()) << name;
    }
}

}  // namespace
}  // namespace qelvan
