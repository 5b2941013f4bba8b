// Fuzz target: map labels and user names of any bytes and length go through wrapping,
// shortening, mixed case, tokens and upright text drawing without reading past their end or
// writing past a buffer.

#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "UTL/utl_str.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static gfx_buf *surface = [] {
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
        auto *b = new gfx_buf{};
        b->width = 64;
        b->height = 48;
        b->bpp = 16;
        gfx_buf_create(b);
        return b;
    }();
    if (size < 8)
        return 0;
    // The first bytes choose the font, widths and format; the rest is the text.
    const unsigned font_id = data[0] % FNT_COUNT;
    const int width = data[1];
    const unsigned max_lines = data[2] % 8;
    const std::uint32_t format = static_cast<std::uint32_t>(data[3]) |
                                 static_cast<std::uint32_t>(data[4]) << 8 |
                                 static_cast<std::uint32_t>(data[5]) << 16 |
                                 static_cast<std::uint32_t>(data[6] & 0x7F) << 24;
    const std::uint16_t orientation = data[7] & 3;
    // An exact-size copy, so that any read past the NUL is seen.
    std::vector<char> text(data + 8, data + size);
    text.push_back(0);
    const fnt_rec *font = fnt_get(font_id);

    std::vector<char> out(text.size() * 2 + 1);
    utl_str_wrap(text.data(), nullptr, font, format, width, max_lines, out.data(), out.size());
    std::vector<char> small(text.size() / 2 + 1);
    utl_str_wrap(text.data(), nullptr, font, format, width, 0xFFFF, small.data(), small.size());

    std::vector<char> name(text);
    utl_str_name_case(1252, name.data());
    utl_str_name_shorten(name.data(), 1 + data[1] % 30, (data[2] & 1) != 0);
    std::vector<char> tok(text);
    char *p = tok.data();
    while (p != nullptr)
        p = utl_get_tok(utl_cp_ctx_cur(), p, ",;\n");

    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, surface, orientation, 0);
    gfx_set_fg_color(&ctx, data[3] % 40, data[4] % 40);
    gfx_move_to(&ctx, static_cast<std::int8_t>(data[5]), static_cast<std::int8_t>(data[6]));
    gfx_put_text(&ctx, font, text.data(), data[1], format, format);
    gfx_draw_text_rot(&ctx, fnt_get(15), text.data(), static_cast<std::uint16_t>(format),
                      static_cast<std::uint16_t>(data[2] * 4));
    return 0;
}
