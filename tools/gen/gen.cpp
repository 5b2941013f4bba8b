/*
 * Reads line-based input, renders bytes as C++ text and writes output files; an input that won't
 * open or a write that fails ends in the exception thrown by `fail`.
 */
#include "gen/gen.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessel::gen {

void fail(const std::string &why) {
    throw std::runtime_error(why);
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << text;
    // Closing flushes buffered text, so the test below also catches errors that surface only then.
    o.close();
    if (!o)
        fail("cannot write " + path);
}

std::string trim(const std::string &s) {
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    const auto b = s.find_last_not_of(" \t\r");
    // Both ends are inclusive: " ab " gives a = 1, b = 2, length 2.
    return s.substr(a, b - a + 1);
}

std::vector<DataLine> read_data_lines(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    std::vector<DataLine> out;
    std::string line;
    // Counts skipped lines too, so numbers match the file.
    for (int n = 1; std::getline(in, line); ++n) {
        line = trim(line);
        if (!line.empty() && line[0] != '#')
            out.push_back({n, line});
    }
    return out;
}

std::string hex_bytes(const std::vector<std::uint8_t> &bytes, const char *indent) {
    std::ostringstream s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            s << (i ? "\n" : "") << indent;
        char h[8];
        std::snprintf(h, sizeof h, "0x%02X,", bytes[i]);
        // No blank after the sixteenth or last byte.
        s << h << (i % 16 != 15 && i + 1 < bytes.size() ? " " : "");
    }
    return s.str();
}

} // namespace tessel::gen
