/*
 * Splits each line twice: on whitespace into a conditions field and the columns after it, then
 * that field on commas into key and value pairs, which matches tests one by one against an
 * object's tags.
 */
#include "support/tagtable/tagtable.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessel::test::tagtable {

std::vector<Row> read(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::string conds;
        if (!(s >> conds))
            continue;
        Row r;
        for (std::string c; s >> c;)
            r.cols.push_back(c);
        if (r.cols.empty())
            continue;
        std::istringstream cs(conds);
        for (std::string c; std::getline(cs, c, ',');) {
            const auto eq = c.find('=');
            // highway=primary splits at its first '='. A bare key such as highway has none, so
            // substr keeps the whole text and the value becomes "*".
            r.conds.push_back({c.substr(0, eq), eq == std::string::npos ? "*" : c.substr(eq + 1)});
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

bool matches(const Row &row, const osmium::TagList &tags) {
    for (const auto &[k, v] : row.conds) {
        const char *t = tags[k.c_str()];
        if (!t || (v != "*" && v != t))
            return false;
    }
    return true;
}

} // namespace tessel::test::tagtable
