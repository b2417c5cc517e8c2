#pragma once

#include "base/error.h"

namespace qelvan {

// Failures of the display profile, in the "QelvanStudio.UI" domain.
namespace UIError {

// Code 1: a registry file is not UTF-8 or lacks the "WINE REGISTRY Version 2" header.
Error unrecognizedRegistry();
// Code 3: a window-metrics font value is present but is not a 92-byte logical-font record.
Error unrecognizedWindowFont();

}  // namespace UIError

}  // namespace qelvan
