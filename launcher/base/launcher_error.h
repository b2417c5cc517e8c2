#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace qelvan {

// The launcher's own error cases. The code of each case is its declaration index.
namespace LauncherError {
enum class Case : int {
    missingResource = 0,
    engineExecutableMissing = 1,
    commandFailed = 2,
    updaterMissing = 3,
    invalidConfiguration = 4,
    initializationBusy = 5,
};

Error missingResource(const std::string& what);
Error engineExecutableMissing(const std::string& names);
Error commandFailed(const std::string& command, std::int32_t status);
Error updaterMissing(const std::string& path);
Error invalidConfiguration(const std::string& key);
Error initializationBusy();

bool is(const Error& error, Case which);
}  // namespace LauncherError

}  // namespace qelvan
