/*
 * Reads a regular file while comparing it with byte strings the caller already holds, so that a
 * match comes back as a view of the caller's bytes instead of a copy. What the caller knows about
 * the file's identity can settle the answer before anything is read. Otherwise candidates drop out
 * chunk by chunk, and once none is left the contents are collected in a string that the result
 * owns.
 */
#include "platform/scanned_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/linux/posix_files.h"

namespace qelvan {


ScanResult scanRegularFile(const std::filesystem::path& path, const std::vector<std::string_view>& candidates,
                           const KnownContent& known) {
    const files::RegularOpen opened = files::openRegular(path);
    if (opened.descriptor.get() < 0) return {opened.notRegular, {}, std::nullopt};
    const int fd = opened.descriptor.get();
    const std::size_t expectedSize = opened.size;
    if (known) {
        const std::optional<std::size_t> index = known(opened.identity);
        if (index && *index < candidates.size() && candidates[*index].size() == expectedSize) {
            ScanResult result;
            result.file.present_ = true;
            // This borrows the caller's memory: the candidate's bytes must outlive the result and
            // its copies.
            result.file.view_ = candidates[*index];
            result.identity = opened.identity;
            return result;
        }
    }
    std::vector<std::string_view> alive;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(alive),
                 [&](std::string_view c) { return c.size() == expectedSize; });
    std::string owned;
    // With no candidate of the file's size there is nothing to compare, so the bytes are kept from
    // the first chunk on.
    bool owning = alive.empty();
    if (owning) owned.reserve(expectedSize);

    char buffer[1 << 16];
    std::size_t offset = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, "无法读取文件：" + path.string());
        }
        if (n == 0) break;
        const auto count = static_cast<std::size_t>(n);
        if (!owning) {
            // Up to `offset` the file equals every candidate still alive.
            const std::string_view matchedSoFar = alive.front().substr(0, offset);
            // The size test comes first because a file that grew since it was opened could take
            // memcmp past a candidate's end.
            std::erase_if(alive, [&](std::string_view c) {
                return offset + count > c.size() || std::memcmp(c.data() + offset, buffer, count) != 0;
            });
            if (alive.empty()) {
                // The matched chunks are gone from the buffer but equal the last candidates'
                // prefix. If full chunks match up to 128 KiB and the third differs, those 128 KiB
                // are copied from the candidate and the third is appended below.
                owning = true;
                owned.reserve(std::max(expectedSize, offset + count));
                owned.assign(matchedSoFar);
            }
        }
        if (owning) owned.append(buffer, count);
        offset += count;
    }

    ScanResult result;
    result.file.present_ = true;
    // A write while the file was read moved its times: then its identity says nothing.
    struct stat after {};
    if (::fstat(fd, &after) == 0 && files::identityOf(after) == opened.identity) result.identity = opened.identity;
    if (!owning) {
        auto whole = std::find_if(alive.begin(), alive.end(),
                                  [&](std::string_view c) { return c.size() == offset; });
        if (whole != alive.end()) {
            result.file.view_ = *whole;
            return result;
        }
        // The file ended early (it shrank while being read): it is a prefix of a candidate.
        owned.assign(alive.front().substr(0, offset));
    }
    // The view is taken after the move, because moving a short string changes where its bytes lie.
    auto kept = std::make_shared<const std::string>(std::move(owned));
    result.file.view_ = *kept;
    result.file.owned_ = std::move(kept);
    return result;
}

}  // namespace qelvan
