// What the asset generators share. A generator stops at the first fault with a message (`fail`
// throws, main reports it); what it writes is written whole or the run fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::gen {

[[noreturn]] void fail(const std::string &why);

// Writes the text as the file's bytes; fails when it cannot.
void write_file(const std::string &path, const std::string &text);

// A line of a manifest or table that carries data: its number in the file (from 1) and its text
// without the blanks at either end.
struct DataLine {
    int number;
    std::string text;
};
// The data lines of a file: blank lines and lines starting with '#' are left out. Fails when the
// file cannot be read.
std::vector<DataLine> read_data_lines(const std::string &path);

// The text without spaces, tabs and carriage returns at either end.
std::string trim(const std::string &s);

// Bytes as C++ initialisers, "0x1F," sixteen to a line, each line starting with `indent` and
// ending without a blank; lines separated by a line break, none after the last.
std::string hex_bytes(const std::vector<std::uint8_t> &bytes, const char *indent);

} // namespace tessel::gen
