// The compiler's tag table as the tests' own readings of OSM extracts take it: each row's
// conditions and the columns after them, in table order (the first row that matches decides).
#pragma once

#include <osmium/osm/tag.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tessel::test::tagtable {

struct Row {
    std::vector<std::pair<std::string, std::string>> conds; // value "*" takes any
    std::vector<std::string> cols; // kind, type, subtype, detail, base, class, speed
};

// The rows of the table at `path`, comments and blank lines left out; throws when it cannot be
// read.
std::vector<Row> read(const std::string &path);

// Whether every condition of the row holds for the tags.
bool matches(const Row &row, const osmium::TagList &tags);

} // namespace tessel::test::tagtable
