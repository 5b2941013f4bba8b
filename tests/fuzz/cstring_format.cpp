// Fuzz target: any format text with any arguments prints without reading or writing out of bounds
// and without undefined behaviour, whatever its widths, precisions and conversion letters.

#include "mfc/afxstr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first byte tells how many arguments, each then nine bytes: a kind and a value; the rest
    // is the format, two bytes a character.
    if (size < 1)
        return 0;
    const std::size_t count = data[0] % 8;
    std::size_t at = 1;
    static const char16_t kWide[] = u"wide";
    static const char kNarrow[] = "narrow";
    std::vector<afx::FormatArg> args;
    for (std::size_t k = 0; k < count && size - at >= 9; ++k, at += 9) {
        std::uint64_t v = 0;
        std::memcpy(&v, data + at + 1, sizeof v);
        switch (data[at] % 6) {
        case 0:
            args.push_back(afx::format_arg(static_cast<std::int64_t>(v)));
            break;
        case 1:
            args.push_back(afx::format_arg(v));
            break;
        case 2: {
            double d = 0;
            std::memcpy(&d, &v, sizeof d);
            args.push_back(afx::format_arg(d));
            break;
        }
        case 3:
            args.push_back(afx::format_arg(v & 1 ? kWide : static_cast<const char16_t *>(nullptr)));
            break;
        case 4:
            args.push_back(afx::format_arg(v & 1 ? kNarrow : static_cast<const char *>(nullptr)));
            break;
        default:
            args.push_back(afx::format_arg(nullptr));
            break;
        }
    }
    std::u16string fmt;
    for (; size - at >= 2; at += 2)
        fmt += static_cast<char16_t>(data[at] | data[at + 1] << 8);
    const std::u16string out = afx::format(fmt, args);
    // No field is wider than the bound a width or precision is cut to, with room for the digits
    // of the largest number.
    if (out.size() > fmt.size() * (2 * 4096 + 512) + 1)
        __builtin_trap();
    return 0;
}
