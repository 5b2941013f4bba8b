// Stored chunks of random contents for the fuzz targets of stored records.
#pragma once

#include "NVM/nvm.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace tessel::test {

// Writes up to `most` chunks of one tag, each what `make` draws from the input (an empty one is
// skipped: the store keeps no empty chunk).
template <class Make>
void write_random_chunks(FuzzedDataProvider &in, nvm_tag_id tag, unsigned most, Make make) {
    const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, most);
    for (unsigned i = 0; i < n; ++i) {
        const std::string b = make(in);
        if (b.empty())
            continue;
        nvm_chunk_ref ref = nullptr;
        nvm_write(tag, b.data(), static_cast<std::uint32_t>(b.size()), &ref);
    }
}

} // namespace tessel::test
