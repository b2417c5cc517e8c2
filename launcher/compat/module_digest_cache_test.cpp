/*
 * Runs the cache on real files in a temporary directory, with successive loads and saves of one
 * record standing for successive starts. The clock handed to load usually runs a minute ahead, so
 * that files written a moment ago count as settled. The digests are plain words, because the cache
 * stores the text it is given without checking its form.
 */
#include "compat/module_digest_cache.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

class ModuleDigestCacheTest : public ::testing::Test {
protected:
    FileIdentity identityOf(const fs::path& path) { return MappedFile::open(path).identity(); }

    TempDir dir;
    fs::path record = dir / "ModuleDigests.json";
    fs::path module = dir / "module.dll";
    // remember refuses files changed less than two seconds before this time; the lead spares the
    // tests a wait.
    std::time_t later = std::time(nullptr) + 60;
};

TEST_F(ModuleDigestCacheTest, KeepsWhatWasUsedAndForgetsTheRest) {
    writeText(module, "bytes");
    writeText(dir / "other.dll", "other");
    auto cache = ModuleDigestCache::load(testing::hostFiles(), record, later);
    EXPECT_EQ(cache.find(identityOf(module)), std::nullopt);
    cache.remember(identityOf(module), "digest of module");
    cache.remember(identityOf(dir / "other.dll"), "digest of other");
    cache.save(testing::hostFiles());

    auto next = ModuleDigestCache::load(testing::hostFiles(), record, later);
    EXPECT_EQ(next.find(identityOf(module)), "digest of module");
    // One entry used against two loaded makes the sets differ, which is what causes this save to
    // write at all.
    next.save(testing::hostFiles());
    // Only what this run looked up is written back.
    auto third = ModuleDigestCache::load(testing::hostFiles(), record, later);
    EXPECT_EQ(third.find(identityOf(module)), "digest of module");
    EXPECT_EQ(third.find(identityOf(dir / "other.dll")), std::nullopt);

    // The same bytes written again are another file.
    writeText(module, "bytes");
    // Size and content are as before, so this miss rests on the other identity fields, such as the
    // times.
    EXPECT_EQ(third.find(identityOf(module)), std::nullopt);
}

TEST_F(ModuleDigestCacheTest, MarkedCopyFindingsAreKeptByTheirContentsAndMarker) {
    // The explicit length keeps the zero byte and the byte after it; without it the string would
    // end at "marker".
    const std::string marker("marker\0\1", 8);
    auto cache = ModuleDigestCache::load(testing::hostFiles(), record, later);
    cache.rememberMarkedCopy("copy", "source", marker);
    cache.rememberMarkedCopy("unused copy", "unused source", marker);
    cache.save(testing::hostFiles());

    auto next = ModuleDigestCache::load(testing::hostFiles(), record, later);
    EXPECT_TRUE(next.knowsMarkedCopy("copy", "source", marker));
    // A finding has a direction: swapping copy and source makes it a different one.
    EXPECT_FALSE(next.knowsMarkedCopy("source", "copy", marker));
    // Markers are compared whole: this one becomes 6d61726b6572, while the remembered one is
    // 6d61726b65720001.
    EXPECT_FALSE(next.knowsMarkedCopy("copy", "source", "marker"));
    EXPECT_EQ(next.markedCopyOf("source", marker), "copy");
    EXPECT_EQ(next.markedCopyOf("source", "other marker"), std::nullopt);
    next.save(testing::hostFiles());
    // Only the finding this run looked up is written back.
    auto third = ModuleDigestCache::load(testing::hostFiles(), record, later);
    EXPECT_EQ(third.markedCopyOf("unused source", marker), std::nullopt);
    EXPECT_TRUE(third.knowsMarkedCopy("copy", "source", marker));

    // A record from before findings were kept still gives its digests.
    writeText(module, "bytes");
    // The identity is taken after the write, since writing changes it. The record built from it
    // has no markedCopies field, and its size of 5 is the length of "bytes".
    const FileIdentity identity = identityOf(module);
    writeText(record, R"({"schema":1,"files":[{"device":)" + std::to_string(identity.device) +
                          R"(,"inode":)" + std::to_string(identity.inode) + R"(,"size":5,"modified":)" +
                          std::to_string(identity.modifiedNanoseconds) + R"(,"changed":)" +
                          std::to_string(identity.changedNanoseconds) + R"(,"sha256":"digest"}]})");
    auto older = ModuleDigestCache::load(testing::hostFiles(), record, later);
    EXPECT_EQ(older.find(identity), "digest");
    EXPECT_EQ(older.markedCopyOf("source", marker), std::nullopt);
}

TEST_F(ModuleDigestCacheTest, AFileChangedInTheLastSecondsIsNotKept) {
    writeText(module, "bytes");
    // With the real time the limit lies two seconds back, so the file just written is too new to
    // remember.
    auto cache = ModuleDigestCache::load(testing::hostFiles(), record, std::time(nullptr));
    cache.remember(identityOf(module), "digest");
    cache.save(testing::hostFiles());
    // Nothing was loaded and nothing was remembered, so save returns before writing and no record
    // appears.
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(ModuleDigestCacheTest, ARecordThatCannotBeUsedIsAnEmptyOne) {
    writeText(module, "bytes");
    // The four texts fail at different depths: parsing, the schema number, the type of the file
    // list, and an entry without the device that is read first.
    for (const std::string& text : {std::string("not json"), std::string(R"({"schema":2,"files":[]})"),
                                    std::string(R"({"schema":1,"files":{}})"),
                                    std::string(R"({"schema":1,"files":[{"inode":"x"}]})")}) {
        SCOPED_TRACE(text);
        writeText(record, text);
        auto cache = ModuleDigestCache::load(testing::hostFiles(), record, later);
        EXPECT_EQ(cache.find(identityOf(module)), std::nullopt);
        cache.remember(identityOf(module), "digest");
        cache.save(testing::hostFiles());
        // A bad record must not block its own replacement: the remembered digest differs from the
        // empty loaded set, so save writes over the bad text.
        EXPECT_EQ(ModuleDigestCache::load(testing::hostFiles(), record, later).find(identityOf(module)), "digest");
    }
}

TEST_F(ModuleDigestCacheTest, ARecordThatCannotBeWrittenIsLeftAlone) {
    writeText(module, "bytes");
    // A directory under the record's name cannot be replaced by a file, so save meets a real
    // error.
    fs::create_directories(record);
    auto cache = ModuleDigestCache::load(testing::hostFiles(), record, later);
    // Without a remembered digest, save would return early and the test would pass without
    // attempting a write.
    cache.remember(identityOf(module), "digest");
    EXPECT_NO_THROW(cache.save(testing::hostFiles()));
    EXPECT_TRUE(fs::is_directory(record));
}

}  // namespace
}  // namespace qelvan
