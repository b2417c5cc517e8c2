#pragma once

#include <string_view>

namespace qelvan {

// Whether a binary property list has a dictionary key holding a zero character. The system's
// property-list library aborts the process on such a key when a dictionary is walked, so the
// information dictionary refuses these files before it hands them over. Anything that is not
// a well-formed binary property list answers false and is left to the library to judge.
bool binaryPlistHasKeyWithZero(std::string_view bytes);

}  // namespace qelvan
