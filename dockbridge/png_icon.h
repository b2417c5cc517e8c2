#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvan::dockbridge {

// Icons larger than this on either side are scaled down by a whole factor: taskbars draw a few
// dozen pixels, and a 1024-pixel icon would be a four-megabyte property on every window.
inline constexpr std::uint32_t kLargestIconSide = 256;

// An icon as the _NET_WM_ICON property holds it: width, height, then width × height pixels as
// 0xAARRGGBB cardinals, row by row. Owns its memory (malloc).
class IconCardinals {
public:
    IconCardinals() = default;
    ~IconCardinals();
    IconCardinals(const IconCardinals&) = delete;
    IconCardinals& operator=(const IconCardinals&) = delete;

    const std::uint32_t* data() const { return data_; }
    std::size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Decodes the PNG file at `path`; false (and empty) when it is not a regular file, larger
    // than a few megabytes or not a readable PNG.
    bool load(const char* path) noexcept;
    // Same from bytes in memory.
    bool decode(const void* bytes, std::size_t length) noexcept;

private:
    void clear() noexcept;
    std::uint32_t* data_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace qelvan::dockbridge
