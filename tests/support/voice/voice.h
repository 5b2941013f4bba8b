// Voice folders for the voice tests: the clip files of a voice's row laid out in a folder of the
// handheld or of a storage card, each file's samples being its own base name, so that a test
// reads back which words a phrase is made of.
#pragma once

#include "VPM/vpm_voice.h"
#include "support/device/device.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test::voice {

// Writes "<base name>.WAV" for every base name of the voice's row into `folder` (a platform path
// ending in a backslash) at a sample rate (8-bit mono). Returns how many files were written.
int lay_out(const Device &device, std::u16string_view folder, std::uint16_t voice,
            std::uint32_t rate = 8000);

// The base names that clip ids give in a voice, in order (what a phrase of them should hold).
std::vector<std::string> names_of(std::uint16_t voice, std::initializer_list<std::uint16_t> ids);
// The base names of the clips in a list (read back from their samples).
std::vector<std::string> names_in(const vpm_clip_list &list);

} // namespace tessel::test::voice
