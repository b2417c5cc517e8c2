#pragma once

#include <compare>
#include <cstdint>

namespace qelvan {

// What stat(2) says makes a file the same file with the same content: the same device and
// inode, and neither its size nor its modification or change time (nanoseconds) moved. Writing
// a file changes its change time, and nothing but a changed system clock sets that back.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

}  // namespace qelvan
