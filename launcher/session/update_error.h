#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace qelvan {

namespace domains {
inline constexpr const char* update = "QelvanStudio.Update";
}  // namespace domains

// The self-update framework's errors (domain domains::update), with the exact texts its window
// shows. A failure that comes from below carries it as the underlying error.
struct UpdateError {
    enum class Code {
        feedUnreadable = 1,
        feedEmpty,
        feedMalformed,
        checkFailed,
        downloadFailed,
        wrongLength,
        badSignature,
        bundleNotWritable,
        stagingFailed,
        unpackFailed,
        wrongBundle,
        installFailed,
    };

    // Whether `error` is this framework's error of `code`.
    static bool is(const Error& error, Code code) { return error.is(domains::update, static_cast<int>(code)); }

    static Error feedUnreadable();
    static Error feedEmpty();
    static Error feedMalformed(const std::string& member);
    // A check whose feed could not be fetched: `cause` is the transfer's error.
    static Error checkFailed(const Error& cause);
    static Error downloadFailed(const Error& cause);
    static Error wrongLength(std::uint64_t expected, std::uint64_t received);
    static Error wrongLengthLonger(std::uint64_t expected);
    static Error badSignature();
    static Error bundleNotWritable(const std::string& displayName, const std::string& directory);
    static Error stagingFailed(const Error& cause);
    static Error unpackFailed(const Error& cause);
    static Error wrongBundle(const std::string& what);
    static Error installFailed(const Error& cause);
};

}  // namespace qelvan
