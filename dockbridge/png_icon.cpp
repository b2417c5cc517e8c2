/*
 * Turns a PNG file or buffer into a malloc'd array of 32-bit items: width, height, then ARGB
 * pixels. load reads a regular file of bounded size into memory and hands it to decode, which has
 * libpng expand it to RGBA and then shrinks it with a box filter until neither side exceeds
 * kLargestIconSide. Both begin by clearing the object, so a failure leaves it empty instead of
 * holding the former icon.
 */
#include "dockbridge/png_icon.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qelvan::dockbridge {

namespace {

constexpr off_t kLargestFile = 16 * 1024 * 1024;
constexpr png_uint_32 kLargestDecodedSide = 8192;

}  // namespace

IconCardinals::~IconCardinals() { clear(); }

void IconCardinals::clear() noexcept {
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
}

bool IconCardinals::load(const char* path) noexcept {
    clear();
    if (path == nullptr || path[0] == '\0') return false;
    int saved = errno;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
    // regular-file test below then turns it away.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        errno = saved;
        return false;
    }
    struct stat status;
    void* bytes = nullptr;
    std::size_t length = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 && status.st_size <= kLargestFile) {
        bytes = std::malloc(static_cast<std::size_t>(status.st_size));
        // A read that ends early leaves length short, and only the bytes obtained go on to decode.
        while (bytes != nullptr && length < static_cast<std::size_t>(status.st_size)) {
            ssize_t got = ::read(fd, static_cast<char*>(bytes) + length, static_cast<std::size_t>(status.st_size) - length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            length += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    bool decoded = bytes != nullptr && decode(bytes, length);
    std::free(bytes);
    errno = saved;
    return decoded;
}

bool IconCardinals::decode(const void* bytes, std::size_t length) noexcept {
    clear();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, length)) return false;
    if (image.width == 0 || image.height == 0 || image.width > kLargestDecodedSide ||
        image.height > kLargestDecodedSide) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    auto* rgba = static_cast<unsigned char*>(std::malloc(PNG_IMAGE_SIZE(image)));
    if (rgba == nullptr) {
        png_image_free(&image);
        return false;
    }
    // libpng releases its own state here on success and failure alike, so only rgba is left to
    // free.
    if (!png_image_finish_read(&image, nullptr, rgba, 0, nullptr)) {
        std::free(rgba);
        return false;
    }

    const std::uint32_t width = image.width, height = image.height;
    const std::uint32_t larger = width > height ? width : height;
    // Rounded up so that the larger side fits: 1024 gives 1279 / 256 = 4, and 300 gives 555 / 256
    // = 2, an output side of 150. Up to 256 the factor is 1 and the size is kept.
    const std::uint32_t factor = (larger + kLargestIconSide - 1) / kLargestIconSide;
    // A thin image must not vanish: 1000 × 3 has factor 4, and the height 3 / 4 = 0 becomes 1.
    const std::uint32_t outWidth = width / factor > 0 ? width / factor : 1;
    const std::uint32_t outHeight = height / factor > 0 ? height / factor : 1;
    std::size_t count = 2 + static_cast<std::size_t>(outWidth) * outHeight;
    data_ = static_cast<std::uint32_t*>(std::malloc(count * sizeof(std::uint32_t)));
    if (data_ == nullptr) {
        std::free(rgba);
        return false;
    }
    count_ = count;
    data_[0] = outWidth;
    data_[1] = outHeight;
    std::uint32_t* out = data_ + 2;
    for (std::uint32_t y = 0; y < outHeight; ++y) {
        for (std::uint32_t x = 0; x < outWidth; ++x) {
            // A box average weighted by alpha, so that transparent pixels lend the edge no colour.
            std::uint64_t alpha = 0, red = 0, green = 0, blue = 0, pixels = 0;
            for (std::uint32_t dy = 0; dy < factor && y * factor + dy < height; ++dy) {
                const unsigned char* row = rgba + (static_cast<std::size_t>(y * factor + dy) * width + x * factor) * 4;
                for (std::uint32_t dx = 0; dx < factor && x * factor + dx < width; ++dx) {
                    const unsigned char* p = row + dx * 4;
                    red += static_cast<std::uint64_t>(p[0]) * p[3];
                    green += static_cast<std::uint64_t>(p[1]) * p[3];
                    blue += static_cast<std::uint64_t>(p[2]) * p[3];
                    alpha += p[3];
                    ++pixels;
                }
            }
            // An opaque red pixel beside a clear one gives alpha 255 / 2 = 127 but red 65025 / 255
            // = 255. A fully clear box has no alpha to divide by, so its colours are 0.
            std::uint32_t a = static_cast<std::uint32_t>(alpha / pixels);
            std::uint32_t r = alpha ? static_cast<std::uint32_t>(red / alpha) : 0;
            std::uint32_t g = alpha ? static_cast<std::uint32_t>(green / alpha) : 0;
            std::uint32_t b = alpha ? static_cast<std::uint32_t>(blue / alpha) : 0;
            *out++ = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    std::free(rgba);
    return true;
}

}  // namespace qelvan::dockbridge
