// Reading an extract one block at a time, so that no more of it is decoded at once than the
// pass at hand needs.

#pragma once

#include "model.h"

#include <osmium/io/header.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm/entity_bits.hpp>

#include <functional>
#include <memory>

namespace tessel::osm2img {

class BlockReader {
public:
    // Opens the extract and reads its header; throws on a file that cannot be read.
    // `threads` serves the formats read by a reader thread (XML and the others); blocks of the
    // binary format are decoded one at a time, in the calling thread when `threads` is 1, else
    // unpacked and cut by two threads of their own in turns and decoded in a third, a block and
    // a few pieces and buffers ahead.
    BlockReader(const Input &in, int threads);
    ~BlockReader();

    const osmium::io::Header &header() const { return header_; }

    // One pass over the extract: `each` gets the objects of the kinds asked, a buffer at a time
    // in the order of the file, in the calling thread.
    // Without `metadata`, versions, times and users are not decoded, except in an extract given
    // in memory, which is parsed once with them for all passes.
    void read(osmium::osm_entity_bits::type kinds, bool metadata,
              const std::function<void(osmium::memory::Buffer &)> &each);

private:
    struct Source;
    std::unique_ptr<Source> source_;
    osmium::io::Header header_;
};

} // namespace tessel::osm2img
