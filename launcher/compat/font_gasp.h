#pragma once

#include <string_view>

namespace qelvan::FontGasp {

// Whether the first font of an OpenType, TrueType or TrueType-collection file asks, through its
// "gasp" table, for no grayscale smoothing (GASP_DOGRAY clear) at some size from `smallest` to
// `largest` pixels per em. Rasterizers that honour the table draw such sizes monochrome. False
// without a table, and for anything malformed; reads only positions it has checked against the
// length.
bool withholdsGrayscale(std::string_view bytes, int smallest, int largest);

}  // namespace qelvan::FontGasp
