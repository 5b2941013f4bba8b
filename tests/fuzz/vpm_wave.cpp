// Fuzz target: whatever bytes a clip file holds, the reader either finds a format and samples
// that lie inside the file or refuses the file with a reason; it never reads outside the bytes.

#include "VPM/vpm_voice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A copy of exactly the input's size, so that the sanitizer sees any read past its end.
    std::vector<std::uint8_t> bytes(data, data + size);
    vpm_wave_info info{};
    const char *why = nullptr;
    if (vpm_wave_parse(bytes.data(), bytes.size(), &info, &why)) {
        if (info.data_size == 0 || info.data_offset > size ||
            info.data_size > size - info.data_offset ||
            info.extra_offset + info.format.cbSize > size || info.format.wFormatTag != 1 ||
            info.format.nAvgBytesPerSec == 0 || info.format.nBlockAlign == 0)
            std::abort();
    } else if (!why) {
        std::abort();
    }
    return 0;
}
