// An extract read by the compiler from OSM XML text in memory, with the built-in tag table, as
// product 1.
#pragma once

#include "model.h"
#include "tagmap.h"

#include <string>

namespace osm2img_test {

inline tessel::osm2img::Extract xml_extract(const std::string &xml) {
    tessel::osm2img::Input in;
    in.data = xml.data();
    in.size = xml.size();
    return tessel::osm2img::read_extract(in, tessel::osm2img::TagMap::builtin(), {1});
}

} // namespace osm2img_test
