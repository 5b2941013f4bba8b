// The bundled TrueType files of the system font.
#pragma once

#include <span>

namespace gwe::detail {

std::span<const unsigned char> font_file(bool bold);

} // namespace gwe::detail
