// Any bytes as an information dictionary: either a dictionary or the configuration error,
// never a crash, an abort of the property-list library or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "platform/info_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        qelvan::InfoDictionary::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qelvan::Error&) {
    }
    return 0;
}
