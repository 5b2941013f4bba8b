// Command-line options from a table: flags, texts and numbers in a range, each with its setter.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace tessel::cli {

struct Option {
    enum class Kind { Flag, Text, Number };
    std::string name;
    Kind kind = Kind::Flag;
    double lo = 0, hi = 0; // the accepted range of a number, both ends included
    std::function<void(const char *text, double number)> set;
};

// An option without a value ("--nmea").
Option flag(std::string name, std::function<void()> set);
// An option followed by any text ("--device DIR").
Option text(std::string name, std::function<void(const char *)> set);
// An option followed by a decimal number in [lo, hi] ("--port N").
Option number(std::string name, double lo, double hi, std::function<void(double)> set);

// Reads argv[1..argc) against the table, calling each option's setter as it comes. False on an
// unknown option, a missing value or a number that does not parse whole or lies out of range;
// the setters of the options before it have run by then.
bool parse_options(int argc, char **argv, std::initializer_list<Option> table);

// Opens the device folder given by --device (the default one stays otherwise); false, with a
// line on standard error naming the tool, when it cannot be used.
bool open_device(const char *tool, const std::optional<std::string> &folder);

} // namespace tessel::cli
