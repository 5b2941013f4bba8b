// Fuzz target: whatever another process writes to a window socket, the frame decoder refuses or
// reads it without crashing, and what it reads is exactly what the encoder makes again. Then, as
// a peer of this process, it sends any message number with any parameters to a window and to a
// toolbar of this process through their socket: only the messages that carry no pointers pass,
// and none crashes the receiver.

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/kernel.h"
#include "commctrl/commctrl.h"
#include "gwe/ipc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// This process's windows and a connection to their socket, made once.
struct Receiver {
    tessel::test::Ui ui;
    HWND window = nullptr, toolbar = nullptr;
    int fd = -1;

    Receiver() {
        ui.call([&] {
            InitCommonControls();
            window = tessel::test::create_window({WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
            toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 240,
                                      26, window, nullptr, nullptr, nullptr);
        });
        const std::filesystem::path entries = ui.device().folder() / "run" / "gwe";
        std::filesystem::path file = entries / (std::to_string(GetCurrentProcessId()) + ".sock");
        if (!std::filesystem::exists(file))
            file = entries.parent_path() / "sock" / file.filename();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", file.c_str());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!window || !toolbar ||
            ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
            std::abort();
    }

    // Sends or posts the message and answers the reply's error.
    std::uint32_t request(Kind kind, const Message &m) const {
        const Bytes out = frame(kind, encode_message(m));
        if (!write_all(fd, out))
            std::abort();
        std::uint8_t head[kHeaderSize];
        Header h;
        std::string why;
        if (read_all(fd, head, kHeaderSize) != kHeaderSize || !decode_header(head, &h, &why))
            std::abort();
        Bytes payload(h.length);
        std::uint32_t error = 0;
        std::uint64_t value = 0;
        if (read_all(fd, payload.data(), payload.size()) != payload.size() ||
            !decode_result(payload, &error, &value, &why))
            std::abort();
        return error;
    }
};

// The first bytes as a message to one of the windows: a kind and window byte, the message
// number, wparam and lparam.
void send_as_peer(const std::uint8_t *data, std::size_t size) {
    if (size < 1 + 4 + 8 + 8)
        return;
    static Receiver *r = new Receiver; // lives as long as the fuzzer
    Message m;
    const bool post = data[0] & 1;
    m.hwnd = reinterpret_cast<std::uintptr_t>((data[0] & 2) ? r->toolbar : r->window);
    std::memcpy(&m.msg, data + 1, 4);
    std::memcpy(&m.wparam, data + 5, 8);
    std::memcpy(&m.lparam, data + 13, 8);
    if (m.msg == WM_CLOSE)
        return; // it passes, and would end the window
    const std::uint32_t error = r->request(post ? POST : SEND, m);
    const bool plain = m.msg == WM_NULL || m.msg >= WM_APP;
    if (!plain)
        check(error == ERROR_INVALID_PARAMETER);
    if (post)
        r->ui.settle();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    send_as_peer(data, size);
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
