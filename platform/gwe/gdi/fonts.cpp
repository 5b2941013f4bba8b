// The bundled font files, linked into the program so that it needs nothing at run time.

#include "fonts.h"

#define GWE_STR2(x) #x
#define GWE_STR(x) GWE_STR2(x)

// clang-format off
asm(".pushsection .rodata\n"
    ".balign 16\n"
    "gwe_font_regular_begin:\n"
    ".incbin \"" GWE_STR(GWE_FONT_DIR) "/DejaVuSansCondensed.ttf\"\n"
    "gwe_font_regular_end:\n"
    ".balign 16\n"
    "gwe_font_bold_begin:\n"
    ".incbin \"" GWE_STR(GWE_FONT_DIR) "/DejaVuSansCondensed-Bold.ttf\"\n"
    "gwe_font_bold_end:\n"
    ".popsection\n");
// clang-format on

extern "C" const unsigned char gwe_font_regular_begin[], gwe_font_regular_end[];
extern "C" const unsigned char gwe_font_bold_begin[], gwe_font_bold_end[];

namespace gwe::detail {

std::span<const unsigned char> font_file(bool bold) {
    if (bold)
        return {gwe_font_bold_begin, gwe_font_bold_end};
    return {gwe_font_regular_begin, gwe_font_regular_end};
}

} // namespace gwe::detail
