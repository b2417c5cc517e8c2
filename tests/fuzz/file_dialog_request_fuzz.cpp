// Any bytes as a file-dialog request: either a request that keeps every promise the host
// relies on, or the one rejection error; never a crash, a read past the input or a sanitizer
// report. An accepted request's strings are then encoded as response paths, as the host
// does with what its panel returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/error.h"
#include "host/file_dialog_request.h"
#include "platform/utf8_text.h"

namespace {

using qelvan::FileDialogRequest;

void require(bool condition) {
    if (!condition) std::abort();
}

void checkPromises(const FileDialogRequest& request, std::size_t size) {
    require(size <= FileDialogRequest::maximumSize);
    require(request.operation <= FileDialogRequest::Operation::folder);
    require(request.flags < 16);
    for (const std::string* field :
         {&request.title, &request.directory, &request.name, &request.defaultExtension}) {
        require(qelvan::utf8::isValid(*field));
        require(field->find('\0') == std::string::npos);
    }
    require(request.directory.empty() || request.directory.front() == '/');
    require(request.name.find_first_of("/\\") == std::string::npos);
    require(request.filters.size() <= FileDialogRequest::maximumFilters);
    for (const auto& filter : request.filters) {
        require(qelvan::utf8::isValid(filter.label));
        for (const std::string& extension : filter.extensions) {
            require(!extension.empty() && qelvan::utf8::isValid(extension));
            require(extension.find_first_of(std::string_view("*?/\\\0", 5)) == std::string::npos);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        FileDialogRequest request(std::string_view(reinterpret_cast<const char*>(data), size));
        checkPromises(request, size);
        std::string response = FileDialogRequest::response(
            FileDialogRequest::Status::accepted, request.filterIndex,
            {request.title, request.directory, request.name, request.defaultExtension});
        require(response.size() >= 36);
    } catch (const qelvan::Error& error) {
        require(error.is(qelvan::domains::fileDialog, 1));
    }
    return 0;
}
