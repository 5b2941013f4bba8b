// Fuzz target: whatever another process writes to a window socket, the frame decoder refuses or
// reads it without crashing, and what it reads is exactly what the encoder makes again.

#include "gwe/ipc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace gwe::ipc;

void check(bool same) {
    if (!same)
        std::abort();
}

// Every decoder on one payload; a payload read is the one its fields encode.
void decode_all(Span p) {
    std::string why;
    std::uint64_t hwnd = 0;
    if (decode_hwnd(p, &hwnd, &why))
        check(encode_hwnd(hwnd) == Bytes(p.begin(), p.end()));
    Message m;
    if (decode_message(p, &m, &why))
        check(encode_message(m) == Bytes(p.begin(), p.end()));
    std::vector<WindowEntry> list;
    if (decode_list(p, &list, &why))
        check(encode_list(list) == Bytes(p.begin(), p.end()));
    std::uint32_t error = 0;
    std::u16string text;
    if (decode_text(p, &error, &text, &why))
        check(encode_text(error, text) == Bytes(p.begin(), p.end()));
    WindowInfo info;
    if (decode_info(p, &error, &info, &why))
        check(encode_info(error, info) == Bytes(p.begin(), p.end()));
    std::uint64_t value = 0;
    if (decode_result(p, &error, &value, &why))
        check(encode_result(error, value) == Bytes(p.begin(), p.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The bytes as a stream of frames, as a server or a client reads them.
    std::size_t at = 0;
    while (size - at >= kHeaderSize) {
        Header h;
        std::string why;
        if (!decode_header(data + at, &h, &why)) {
            if (why.empty())
                std::abort();
            break;
        }
        if (h.length > kMaxPayload)
            std::abort();
        at += kHeaderSize;
        const std::size_t n = std::min<std::size_t>(h.length, size - at);
        decode_all(Span(data + at, n));
        at += n;
    }
    // And the whole input as one payload.
    decode_all(Span(data, size));
    return 0;
}
