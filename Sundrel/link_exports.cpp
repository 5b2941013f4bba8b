// The waypoint and track exports: each forwards its request over the request link to the
// navigation program (started when needed) and hands the reply out as its output block. Inputs
// are outside input: each must be exactly the record its request carries, or nothing is sent.
// The output block is allocated zero-filled before the send and stays zero unless a reply of
// exactly the record's length came back, so old or partial data never passes as an answer.

#include "Sundrel.h"

#include "Sundrel/CDP/CDP_intf.h"
#include "export_block.h"

#include <cstring>

namespace {

// Sends `request` for `code` and hands out a block of `reply_size` bytes: the reply when it has
// exactly that length, zeros otherwise. A reply of another length gives LINK_OTHER_REPLY.
DWORD forward(std::uint32_t code, const BYTE *request, std::uint32_t request_size,
              std::uint32_t reply_size, DWORD *out_size, BYTE **out) {
    BYTE *block = nullptr;
    if (reply_size > 0) {
        block = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, reply_size));
        if (!block)
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::uint32_t length = 0;
    link_reply reply;
    reply.buffer = block;
    reply.size = &reply_size;
    reply.length = &length;
    DWORD result = link_send_cmd(code, request, request_size, true, reply);
    if (result == LINK_OK && length != reply_size) {
        link_log("Reply of request %u has %u bytes, not %u", code, length, reply_size);
        result = LINK_OTHER_REPLY;
    }
    if (result != LINK_OK && block)
        std::memset(block, 0, reply_size);
    if (out && out_size) {
        *out = block;
        *out_size = reply_size;
    } else if (block) {
        LocalFree(block);
    }
    return result;
}

// An input that must be exactly `size` bytes: 87 and no output otherwise.
bool exact_input(DWORD in_size, const BYTE *in, std::uint32_t size, DWORD *out_size, BYTE **out) {
    export_output(nullptr, 0, out_size, out);
    return in && in_size == size;
}

std::uint32_t u32_at(const BYTE *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

DWORD GetWaypointCount(DWORD, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    return forward(LINK_CMD_WPT_COUNT, nullptr, 0, 4, out_size, out);
}

DWORD GetWaypoint(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    if (!exact_input(in_size, in, 4, out_size, out))
        return ERROR_INVALID_PARAMETER;
    return forward(LINK_CMD_WPT_GET, in, 4, LINK_WPT_REC_SIZE, out_size, out);
}

DWORD PutWaypoint(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    if (!exact_input(in_size, in, LINK_WPT_REC_SIZE, out_size, out))
        return ERROR_INVALID_PARAMETER;
    return forward(LINK_CMD_WPT_PUT, in, LINK_WPT_REC_SIZE, 1, out_size, out);
}

DWORD GetTrackCount(DWORD, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    return forward(LINK_CMD_TRK_COUNT, nullptr, 0, 4, out_size, out);
}

DWORD GetTrackDescription(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    if (!exact_input(in_size, in, 4, out_size, out))
        return ERROR_INVALID_PARAMETER;
    return forward(LINK_CMD_TRK_DESC, in, 4, LINK_TRK_DESC_SIZE, out_size, out);
}

DWORD GetTrackPoints(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    if (!exact_input(in_size, in, 12, out_size, out))
        return ERROR_INVALID_PARAMETER;
    const std::uint32_t n = u32_at(in + 8);
    if (n > LINK_TRK_POINTS_MAX)
        return ERROR_INVALID_PARAMETER;
    return forward(LINK_CMD_TRK_POINTS, in, 12, n * LINK_TRK_POINT_SIZE, out_size, out);
}

DWORD PutTrack(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    if (!exact_input(in_size, in, LINK_TRK_DESC_SIZE, out_size, out))
        return ERROR_INVALID_PARAMETER;
    return forward(LINK_CMD_TRK_PUT, in, LINK_TRK_DESC_SIZE, 4, out_size, out);
}

DWORD PutTrackPoints(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out, IRAPIStream *) {
    InputBlock input{in};
    export_output(nullptr, 0, out_size, out);
    // {u32 saved-track number, u32 count, count points}: the count must be what the block holds.
    if (!in || in_size < 8 + LINK_TRK_POINT_SIZE)
        return ERROR_INVALID_PARAMETER;
    const std::uint32_t count = u32_at(in + 4);
    if (count == 0 || count > (in_size - 8) / LINK_TRK_POINT_SIZE ||
        in_size != 8 + count * LINK_TRK_POINT_SIZE)
        return ERROR_INVALID_PARAMETER;
    return forward(LINK_CMD_TRK_PUT_POINTS, in, in_size, 1, out_size, out);
}
