/*
 * Makes the material of update tests: signing keys, bundles on disk, archives of them, and
 * listings that show whether a tree changed. A bundle from makeVersionedBundle can be read by
 * treeEntries and packed by tarXz, whose bytes a TestSigningKey can sign and base64 can turn into
 * text. Archives are built wholly in memory. Both tree walks record symbolic links as links and
 * sort their results, so the order in which a directory is read does not matter.
 */
#include "support/update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan::testing {

namespace {

// The header keeps the key as void* and so needs no OpenSSL types; the OpenSSL calls here get the
// real type back through this cast.
EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

}  // namespace

TestSigningKey::TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) throw std::runtime_error("no Ed25519 key");
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(pkey(key_)); }

std::string TestSigningKey::publicKey() const {
    std::string raw(32, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(pkey(key_), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

std::string TestSigningKey::sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t length = signature.size();
    // Ed25519 takes no separate digest, hence the null digest type, and needs the whole message at
    // once, hence the one-shot EVP_DigestSign instead of update and final calls.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    return signature;
}

void TestSigningKey::writePrivateKey(const fs::path& file) const {
    FILE* out = std::fopen(file.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    // With no cipher and no passphrase the key is written unencrypted, so a tool can read it
    // without a prompt.
    PEM_write_PrivateKey(out, pkey(key_), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
}

std::string base64(const std::string& bytes) {
    // Four characters for every three bytes begun, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. A 64-byte signature needs 4 * 22 + 1 = 89; the call returns 88, and
    // the resize drops the NUL. Empty input gives empty text.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string tarXz(const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_gnutar(writer.get());
    archive_write_add_filter_xz(writer.get());
    // The compressed archive has to fit in these 16 << 20 = 16777216 bytes, because the memory
    // writer does not grow the buffer.
    std::string bytes(16 << 20, '\0');
    size_t used = 0;
    if (archive_write_open_memory(writer.get(), bytes.data(), bytes.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive");
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        // One fixed time for every entry keeps the moment of the test run out of the archive.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (item.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The tar header comes before the data and holds its length, so the size must be known
            // here.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Kind::directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveEntry::Kind::symbolicLink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        case ArchiveEntry::Kind::hardLink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The target is the path of another entry in the archive. The link carries no data of
            // its own, and an extractor that links as it reads needs that entry earlier in the
            // list.
            archive_entry_set_hardlink(entry.get(), item.content.c_str());
            break;
        case ArchiveEntry::Kind::fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error("archive header");
        if (item.kind == ArchiveEntry::Kind::file && !item.content.empty())
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing flushes the compressor and sets the final count in `used`, so it must come before
    // the resize. It also leaves the writer nothing to put into the buffer when it is freed later.
    archive_write_close(writer.get());
    bytes.resize(used);
    return bytes;
}

std::vector<ArchiveEntry> treeEntries(const fs::path& directory, const std::string& top) {
    std::vector<ArchiveEntry> entries{{top, ArchiveEntry::Kind::directory, "", 0755}};
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = top + "/" + it->path().lexically_relative(directory).string();
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Drops the file type and keeps the permission, set-id and sticky bits: 0100755 becomes
        // 0755.
        const unsigned mode = st.st_mode & 07777;
        if (it->is_symlink())
            entries.push_back({name, ArchiveEntry::Kind::symbolicLink, fs::read_symlink(it->path()).string(), 0777});
        else if (it->is_directory())
            entries.push_back({name, ArchiveEntry::Kind::directory, "", mode});
        else
            entries.push_back({name, ArchiveEntry::Kind::file, readText(it->path()), mode});
    }
    // A directory's path is a prefix of the paths below it, so it sorts ahead of its contents and
    // is unpacked before them.
    std::sort(entries.begin() + 1, entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

// The version goes into the property list, the script and version.txt, so bundles of two versions
// differ in several files. `app` must not hold such a bundle already: creating the link fails when
// its name is taken.
void makeVersionedBundle(const fs::path& app, const std::string& version, const std::string& extraInfo) {
    fs::create_directories(app / "Contents/MacOS");
    fs::create_directories(app / "Contents/Resources/WineEngine/lib");
    writeText(app / "Contents/Info.plist",
              infoPlist("<key>CFBundleShortVersionString</key><string>" + version +
                        "</string><key>CFBundleVersion</key><string>" + version +
                        "</string><key>CFBundleExecutable</key><string>QelvanStudioLauncher</string>" + extraInfo));
    writeScript(app / "Contents/MacOS/QelvanStudioLauncher", "echo launcher " + version);
    writeText(app / "Contents/Resources/version.txt", version + "\n");
    fs::create_symlink("/usr/share/wine", app / "Contents/Resources/WineEngine/share");
}

std::string treeListing(const fs::path& directory) {
    std::vector<std::string> lines;
    // A missing tree gives a line of text instead of an exception, so a comparison can still show
    // it.
    if (!fs::exists(fs::symlink_status(directory))) return "(nothing at " + directory.string() + ")";
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The mode is printed in decimal: 0755 appears as 493 and 0644 as 420.
        std::string line = it->path().lexically_relative(directory).string() + " mode " + std::to_string(st.st_mode & 07777);
        // Tested before is_directory, which would follow the link. A regular file adds its size
        // and at most its first 200 bytes, which keeps the listing of a large tree short.
        if (it->is_symlink())
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            line += " /";
        else
            line += " " + std::to_string(st.st_size) + " " + readText(it->path()).substr(0, 200);
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace qelvan::testing
