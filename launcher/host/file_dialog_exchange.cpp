#include "host/file_dialog_exchange.h"

namespace qelvan::FileDialogExchange {

bool isRequestFileName(std::string_view name) {
    if (!name.starts_with(requestNamePrefix)) return false;
    std::string_view rest = name.substr(requestNamePrefix.size());
    return rest.size() > requestExtension.size() && rest.ends_with(requestExtension) &&
           rest[rest.size() - requestExtension.size() - 1] == '.';
}

}  // namespace qelvan::FileDialogExchange
