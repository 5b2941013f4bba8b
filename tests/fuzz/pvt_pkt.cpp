// Fuzz target: whatever bytes stand on the line, receiving frames, waiting for an
// acknowledgement and the identification of the binary packet link neither crash nor read out of
// their frames.

#include "PVT/pvt_pkt.h"
#include "support/receiver/memory_link.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    {
        tessel::test::MemoryLink link(bytes);
        pvt_pkt_rec pkt;
        // Every call takes at least one byte, so that the loop ends with the input.
        for (std::size_t calls = 0; calls <= size; ++calls) {
            if (pvt_pkt_receive(link, &pkt) && pkt.data.size() > 255)
                std::abort();
        }
    }
    {
        tessel::test::MemoryLink link(bytes);
        std::uint32_t acked = 0;
        pvt_pkt_wait_ack(link, &acked);
        if (acked > 255)
            std::abort();
    }
    {
        tessel::test::MemoryLink link(bytes);
        pvt_pkt_caps caps;
        if (!pvt_pkt_identify(link, &caps) && !caps.entries.empty())
            std::abort();
    }
    return 0;
}
