// Fuzz target: whatever the reply mapping holds, the request link's client takes a reply only
// within what the view holds, copies no more than the caller's buffer takes, and hands over a
// block of exactly the reply's length.

#include "Sundrel/CDP/CDP_intf.h"

#include "ce/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes: the request code expected and the caller's buffer size.
    const std::uint32_t code = data[0] & 0x0F;
    const std::uint32_t out_size = data[1];
    const std::uint8_t *view = data + 2;
    const std::size_t held = size - 2;
    std::vector<std::uint8_t> out(out_size + 1, 0xA5);
    std::uint32_t length = 0;
    std::uint8_t *block = nullptr;
    link_reply r;
    r.buffer = out.data();
    r.size = &out_size;
    r.length = &length;
    r.alloc = &block;
    if (link_take_reply(view, held, code, r) == LINK_OK) {
        if (std::size_t{length} + LINK_REPLY_HDR > held)
            std::abort();
        if (out[out_size] != 0xA5)
            std::abort(); // written past the caller's buffer
        if (length > 0 && (!block || std::memcmp(block, view + LINK_REPLY_HDR, length) != 0))
            std::abort();
    } else if (block) {
        std::abort();
    }
    if (block)
        LocalFree(block);
    return 0;
}
