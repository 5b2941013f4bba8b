// What fontgen's bitmap fonts (fontgen.cpp) take from its stroke font (strokes.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontgen {

// A stroke font's characters from `first` on: the stroke records of each, its advance, the
// characters composed or replaced (as "0xNN how", from 0x7F on) and the index of the glyph shown
// for a character the font lacks.
struct StrokeFont {
    std::vector<std::vector<std::uint16_t>> records;
    std::vector<int> widths;
    std::vector<std::string> composed;
    int default_index = 0;
};
// Reads the Hershey font file; fails when it cannot or when it holds too few glyphs.
StrokeFont stroke_font(const std::string &hershey_file, int first, int count);

} // namespace fontgen
