#pragma once
// The program icon drawn from its design: a dark rounded tile with a cyan
// clipboard outline on a 48 x 48 grid, the same picture as the pages'
// icon.svg. Rendered with 4 x 4 supersampling so edges are smooth at any
// size.

#include <cstdint>

#include "base/png.hpp"

namespace quorvel::embed {

png::Rgba render_icon(uint32_t size);

}  // namespace quorvel::embed
