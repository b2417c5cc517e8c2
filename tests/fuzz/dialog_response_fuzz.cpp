// Any bytes as a response file, read by the adapters' decoder (windows/file-dialog-bridge/
// dialog_protocol.c, the C the adapters are built from): either refused, or a response whose
// every path the walk finds lies inside the bytes, as many as it declares, ending exactly at
// the end; never a read past the input or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dialog_protocol.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Every unit read goes here, so the reads are not optimised away.
volatile unsigned sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qfd_response response;
    if (!qfd_decode_response(data, size, &response)) return 0;
    require(response.status <= QFD_REJECTED);
    require(response.status == QFD_ACCEPTED || response.path_count == 0);
    require(response.bytes == data && response.size == size);
    std::size_t offset = 0, length = 0, paths = 0, end = 20;
    const unsigned char* units = nullptr;
    unsigned sum = 0;
    while (qfd_next_path(&response, &offset, &units, &length)) {
        require(units >= data && units + 2 * length <= data + size);
        for (std::size_t i = 0; i < length; ++i) sum += qfd_unit_at(units, i);
        end = offset;
        ++paths;
    }
    require(paths == response.path_count);
    require(end == size);
    sink = sum;
    return 0;
}
