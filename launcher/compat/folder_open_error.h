#pragma once

#include <string>

#include "base/error.h"

namespace qelvan {

// The folder-open module's own failures, in the domain "QelvanStudio.FolderOpen". Each leaves
// the prefix as it was.
namespace FolderOpenError {
enum class Code : int {
    unexpectedFileType = 1,    // a managed file is a link or not a regular file
    unrecognizedState = 2,     // the state record breaks its rules
    unrecognizedRegistry = 3,  // "system.reg" is not UTF-8 or lacks the format line
    unexpectedPath = 4,        // a prefix directory is a link or not a directory
    missingHelper = 5,         // switched on without a helper resource
    foreignHelper = 6,         // the installed helper is not one of ours
};

// `name` is the last path component of the refused item.
Error unexpectedFileType(const std::string& name);
Error unrecognizedState();
Error unrecognizedRegistry();
Error unexpectedPath(const std::string& name);
Error missingHelper();
Error foreignHelper();

bool is(const Error& error, Code code);
}  // namespace FolderOpenError

}  // namespace qelvan
