/*
 * Turns a command line into setter calls. The builder functions wrap setters of different shapes
 * in one common signature, so parse_options can walk argv and call the matching entry without
 * knowing what it stores. Values are stored during the walk; a tool then hands the folder it
 * collected to open_device as a separate step.
 */
#include "cli/options.h"

#include "ce/device.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tessel::cli {

namespace {

bool read_number(const char *text, double lo, double hi, double *out) {
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // An empty text needs its own test, since strtod leaves end on the terminator there too. The
    // negated range check also refuses "nan", which strtod parses.
    if (!text[0] || *end || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

} // namespace

Option flag(std::string name, std::function<void()> set) {
    return {std::move(name), Option::Kind::Flag, 0, 0,
            [set = std::move(set)](const char *, double) { set(); }};
}

Option text(std::string name, std::function<void(const char *)> set) {
    return {std::move(name), Option::Kind::Text, 0, 0,
            [set = std::move(set)](const char *t, double) { set(t); }};
}

Option number(std::string name, double lo, double hi, std::function<void(double)> set) {
    return {std::move(name), Option::Kind::Number, lo, hi,
            [set = std::move(set)](const char *, double v) { set(v); }};
}

bool parse_options(int argc, char **argv, std::initializer_list<Option> table) {
    for (int i = 1; i < argc; ++i) {
        const Option *found = nullptr;
        // No early exit: of two entries with the same name, the later wins.
        for (const Option &o : table)
            if (o.name == argv[i])
                found = &o;
        if (!found)
            return false;
        if (found->kind == Option::Kind::Flag) {
            found->set(nullptr, 0);
            continue;
        }
        if (i + 1 >= argc)
            return false;
        // Taken whatever it looks like: in "--device --port", "--port" becomes the folder.
        const char *value = argv[++i];
        double v = 0;
        if (found->kind == Option::Kind::Number && !read_number(value, found->lo, found->hi, &v))
            return false;
        found->set(value, v);
    }
    return true;
}

bool open_device(const char *tool, const std::optional<std::string> &folder) {
    if (!folder || ce::device::open(*folder))
        return true;
    std::fprintf(stderr, "%s: cannot use %s as the device folder\n", tool, folder->c_str());
    return false;
}

} // namespace tessel::cli
