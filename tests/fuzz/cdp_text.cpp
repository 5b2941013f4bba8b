// Fuzz target: texts of any bytes from translations and maps go through the link markup, the
// split into lines, the cut to lines and the wrapping of a text field without a crash or a read
// past their end.

#include "CDP/CDP_Field.h"
#include "CDP/cdp_text_lines.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "TSK/tsk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool ready = [] {
        tsk_ctrl_init();
        tsk_sem_init();
        fnt_init();
        cdp_font_table_init();
        return true;
    }();
    (void)ready;
    if (size < 3)
        return 0;
    // Program fonts: the eleven sizes, the alignments, shrink to fit, either variant.
    const std::uint32_t style =
        (data[0] & 15u) % 11 | ((data[0] >> 4) & 3u) << 5 | (data[0] & 0x40 ? 0x400u : 0u);
    const std::uint8_t variant = data[0] >> 7;
    const int width = data[1];
    const std::uint32_t max_lines = data[2] % 6;
    // An exact-size copy, so that any read past the NUL is seen.
    std::vector<char> text(data + 3, data + size);
    text.push_back('\0');

    std::vector<cdp_link_segment> segments;
    std::string display;
    cdp_link_parse(text.data(), segments, display);
    std::string joined;
    for (const auto &s : segments)
        joined += s.text;
    if (joined != display)
        __builtin_trap();

    CDP_TextLines lines;
    CDP_Field::SplitLines(text.data(), &lines);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.GetCount(); ++i)
        kept += lines[i].size();
    if (kept > size)
        __builtin_trap();

    const std::string cut = cdp_text_cut_lines(text.data(), max_lines);
    if (cut.size() > std::string(text.data()).size())
        __builtin_trap();
    const cdp_wrapped_text w = cdp_wrap_text(text.data(), width, max_lines, style, variant);
    (void)w;
    return 0;
}
