/*
 * Unpacks an xz-compressed tar by passing each entry from a libarchive reader to a libarchive disk
 * writer. An entry's path, hard-link target and type are checked before anything of it is written;
 * then its paths are moved under the destination and its data is copied block by block. The first
 * failure throws and ends the run, and entries already written stay on disk, so cleaning the
 * destination is left to the caller.
 */
#include "platform/archive_unpacker.h"

#include <memory>
#include <string_view>

#include "platform/linux/archive_library.h"
#include "platform/linux/library_errors.h"

namespace qelvan::archives {

namespace {

using ReadHandle = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WriteHandle = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

constexpr size_t kBlockSize = 64 * 1024;

// The entry's path inside `topLevel`, checked component by component: relative, no "." or ".."
// and nothing outside the top-level directory.
bool isInside(std::string_view path, const std::string& topLevel) {
    // Trailing slashes are dropped next because directory entries often end in one: with the top
    // level "Pro", "Pro/a/" is treated as "Pro/a".
    if (path.empty() || path.front() == '/') return false;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        // An empty component comes from a doubled slash, so "Pro//a" is refused.
        if (component.empty() || component == "." || component == "..") return false;
        // Only the first component is compared, and as a whole: "Pro" and "Pro/a" pass,
        // "Product/a" does not.
        if (first && component != topLevel) return false;
        first = false;
        start = end + 1;
    }
    return true;
}

}  // namespace

void unpackTarXz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 const std::string& topLevel) {
    const ArchiveLibrary& a = archiveLibrary();
    // The deleters are the loaded functions, and unique_ptr skips them for a null handle, so if
    // only one of the two was created it is still freed when the check below throws.
    ReadHandle reader(a.readNew(), a.readFree);
    WriteHandle writer(a.writeDiskNew(), a.writeFree);
    if (!reader || !writer) throw library_errors::archiveRefused("无法准备解压更新包。");
    // With only the tar format and the xz filter enabled, a zip or a gzip-compressed tar is not
    // recognised and ends in an error.
    a.readSupportFormatTar(reader.get());
    a.readSupportFilterXz(reader.get());
    // Paths are made absolute below, after they were checked, so the library's own absolute-path
    // refusal cannot be used; links met on the way and ".." it still refuses.
    a.writeDiskSetOptions(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const std::string name = archive.filename().string();
    if (a.readOpenFilename(reader.get(), archive.c_str(), kBlockSize) != ARCHIVE_OK)
        throw library_errors::archive(reader.get(), "无法打开更新包 " + name + "。");

    const std::string base = destination.string() + "/";
    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = a.readNextHeader(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Anything but ARCHIVE_OK is fatal here, the library's warnings included.
        if (rc != ARCHIVE_OK) throw library_errors::archive(reader.get(), "更新包 " + name + " 已损坏。");
        const char* rawPath = a.entryPathname(entry);
        // Copied because the entry's own path is replaced below, while the messages still need the
        // original. A path the library cannot supply becomes empty, which isInside refuses.
        const std::string path = rawPath ? rawPath : "";
        if (!isInside(path, topLevel))
            throw library_errors::archiveRefused("更新包 " + name + " 含有不属于 " + topLevel + " 的条目：" + path);
        const char* hardlink = a.entryHardlink(entry);
        if (hardlink && !isInside(hardlink, topLevel))
            throw library_errors::archiveRefused("更新包 " + name + " 含有指向包外的硬链接：" + path);
        const mode_t type = a.entryFiletype(entry);
        // Devices, FIFOs and sockets are refused. A hard link is exempt, since it names another
        // entry's file and its target was checked above.
        if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            throw library_errors::archiveRefused("更新包 " + name + " 含有不支持的文件类型：" + path);
        a.entrySetPathname(entry, (base + path).c_str());
        // The target is named relative to the archive's root, so it needs the same prefix as the
        // path; otherwise it would be looked up from the working directory.
        if (hardlink) a.entrySetHardlink(entry, (base + hardlink).c_str());
        // Keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky: 04755
        // becomes 0755.
        a.entrySetPerm(entry, a.entryPerm(entry) & 0777);

        rc = a.writeHeader(writer.get(), entry);
        if (rc != ARCHIVE_OK) throw library_errors::archive(writer.get(), "无法解压 " + path + "。");
        if (a.entrySize(entry) > 0 && a.entrySizeIsSet(entry)) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // Each block carries its own offset, so the holes of a sparse file need no data.
            // ARCHIVE_EOF here means the end of this entry's data, not of the archive.
            while ((rc = a.readDataBlock(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (a.writeDataBlock(writer.get(), block, size, offset) != ARCHIVE_OK)
                    throw library_errors::archive(writer.get(), "无法解压 " + path + "。");
            }
            if (rc != ARCHIVE_EOF) throw library_errors::archive(reader.get(), "更新包 " + name + " 已损坏。");
        }
        if (a.writeFinishEntry(writer.get()) != ARCHIVE_OK)
            throw library_errors::archive(writer.get(), "无法解压 " + path + "。");
    }
    // Directory times and modes are set when the writer closes.
    if (a.writeClose(writer.get()) != ARCHIVE_OK)
        throw library_errors::archive(writer.get(), "无法完成更新包的解压。");
}

}  // namespace qelvan::archives
