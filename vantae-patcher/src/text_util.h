#pragma once

#include <string>
#include <string_view>

#include "vantae/utf8.h"

namespace vantae {

/// Jaro similarity of two byte strings: 1 for equal strings, 0 for nothing in common.
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace vantae
