// Encoding and decoding of the frames between the device's processes.

#include "gwe/ipc.h"

#include <cerrno>

#include <sys/socket.h>

namespace gwe::ipc {

namespace {

// Turns requests and replies into bytes and back, and moves those bytes over a socket. A frame is
// a payload length and a kind, 32 bits each, followed by the payload, with numbers stored lowest
// byte first. The encode functions append fields through Writer; the decode functions read them in
// the same order through Reader, whose failure sticks, so they can read on and ask for the outcome
// once at the end. A change to the fields of one side must be made on the other as well.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    // Shifting makes the byte order independent of the machine: 0x01020304 is stored as 04 03 02
    // 01.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void text(std::u16string_view s) {
        // The count is in UTF-16 units, not bytes: u"Hi" becomes 02 00 00 00 48 00 69 00.
        u32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) {
            out_.push_back(static_cast<std::uint8_t>(c & 0xFF));
            out_.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    }
    // Writes no length of its own; encode_message puts one in front, while frame has it in the
    // header.
    void bytes(const Bytes &b) { out_.insert(out_.end(), b.begin(), b.end()); }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// Reads fields from a payload; the first field that does not fit fails this and every later read.
class Reader {
public:
    explicit Reader(Span p) : p_(p) {}
    bool ok() const { return ok_; }
    // Cannot wrap below zero, because at_ moves only after a check that the bytes are there.
    std::size_t left() const { return p_.size() - at_; }
    bool need(std::size_t n) {
        // Compares with what is left instead of adding n to at_, so a huge n cannot overflow the
        // sum. It does not move at_; the caller does.
        if (!ok_ || left() < n)
            ok_ = false;
        return ok_;
    }
    // A flag byte: 0 or 1, anything else fails the read.
    bool flag() {
        if (!need(1))
            return false;
        const std::uint8_t v = p_[at_++];
        if (v > 1)
            ok_ = false;
        return v == 1;
    }
    std::uint32_t u32() {
        if (!need(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(p_[at_++]) << (8 * i);
        return v;
    }
    std::uint64_t u64() {
        if (!need(8))
            return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(p_[at_++]) << (8 * i);
        return v;
    }
    std::u16string text() {
        const std::uint32_t n = u32();
        // Dividing what is left avoids doubling n, which would wrap in 32 bits: 0x80000000 * 2
        // gives 0. With 5 bytes left, at most 2 units fit. The test comes before the string is
        // allocated.
        if (!ok_ || n > left() / 2) {
            ok_ = false;
            return {};
        }
        std::u16string s(n, u'\0');
        for (auto &c : s) {
            c = static_cast<char16_t>(p_[at_] | (p_[at_ + 1] << 8));
            at_ += 2;
        }
        return s;
    }
    Bytes bytes(std::uint32_t n) {
        if (!need(n))
            return {};
        Bytes b(p_.begin() + static_cast<std::ptrdiff_t>(at_),
                p_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return b;
    }
    // True when every field fitted and nothing is left over.
    bool done(std::string *why, const char *what) {
        // Leftover bytes count as a failure too, so a payload has to match its format exactly.
        if (ok_ && left() == 0)
            return true;
        if (why)
            *why =
                std::string(ok_ ? "bytes left over after " : "a cut or bad ") + what + " payload";
        return false;
    }

private:
    Span p_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

constexpr std::uint32_t kFlagCopyData = 1;

bool known_kind(std::uint32_t kind) {
    // The kind without its reply mark must lie between LIST_TOPLEVEL and SET_FOREGROUND, so
    // requests and replies both pass. Whether one belongs at this point is checked by
    // serve_request and exchange.
    const std::uint32_t base = kind & ~kReply;
    return (kind == base || kind == (base | kReply)) && base >= LIST_TOPLEVEL &&
           base <= SET_FOREGROUND;
}

} // namespace

Bytes frame(std::uint32_t kind, const Bytes &payload) {
    // For example, a payload from encode_hwnd gives a frame of 16 bytes: 4 for the length 8, 4 for
    // the kind and 8 for the handle.
    Writer w;
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.u32(kind);
    w.bytes(payload);
    return w.take();
}

Bytes encode_hwnd(std::uint64_t hwnd) {
    Writer w;
    w.u64(hwnd);
    return w.take();
}

Bytes encode_message(const Message &m) {
    Writer w;
    w.u64(m.hwnd);
    w.u32(m.msg);
    w.u64(m.wparam);
    w.u64(m.lparam);
    w.u32(m.copydata ? kFlagCopyData : 0);
    if (m.copydata) {
        w.u64(m.data_tag);
        w.u32(static_cast<std::uint32_t>(m.data.size()));
        w.bytes(m.data);
    }
    return w.take();
}

Bytes encode_list(const std::vector<WindowEntry> &windows) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(windows.size()));
    for (const WindowEntry &e : windows) {
        w.u64(e.hwnd);
        w.u64(e.owner);
        w.u32(e.thread);
        w.u32(e.style);
        w.u32(e.ex_style);
        w.u8(e.visible ? 1 : 0);
        w.text(e.class_name);
        w.text(e.title);
    }
    return w.take();
}

Bytes encode_text(std::uint32_t error, std::u16string_view text) {
    Writer w;
    w.u32(error);
    w.text(text);
    return w.take();
}

Bytes encode_info(std::uint32_t error, const WindowInfo &info) {
    Writer w;
    w.u32(error);
    // An error is sent alone, as 4 bytes; a success takes 33. decode_info makes the same
    // distinction.
    if (error == 0) {
        w.u64(info.parent);
        w.u64(info.owner);
        w.u32(info.thread);
        w.u32(info.style);
        w.u32(info.ex_style);
        w.u8(info.visible ? 1 : 0);
    }
    return w.take();
}

Bytes encode_result(std::uint32_t error, std::uint64_t value) {
    Writer w;
    w.u32(error);
    w.u64(value);
    return w.take();
}

bool decode_header(const std::uint8_t *bytes, Header *out, std::string *why) {
    // The caller must supply kHeaderSize bytes, as read_frame does. *out is filled in even when
    // the header is then refused.
    Reader r(Span(bytes, kHeaderSize));
    out->length = r.u32();
    out->kind = r.u32();
    if (!known_kind(out->kind)) {
        if (why)
            *why = "unknown frame kind " + std::to_string(out->kind);
        return false;
    }
    if (out->length > kMaxPayload) {
        if (why)
            *why = "a payload of " + std::to_string(out->length) + " bytes (over 4 MiB)";
        return false;
    }
    return true;
}

bool decode_hwnd(Span payload, std::uint64_t *hwnd, std::string *why) {
    Reader r(payload);
    *hwnd = r.u64();
    return r.done(why, "window");
}

bool decode_message(Span payload, Message *out, std::string *why) {
    Reader r(payload);
    Message m;
    m.hwnd = r.u64();
    m.msg = r.u32();
    m.wparam = r.u64();
    m.lparam = r.u64();
    const std::uint32_t flags = r.u32();
    // An unknown flag is refused because the layout of what follows it would be unknown. After a
    // cut read the test is skipped, and done reports the cut.
    if (r.ok() && (flags & ~kFlagCopyData) != 0) {
        if (why)
            *why = "unknown message flags " + std::to_string(flags);
        return false;
    }
    m.copydata = (flags & kFlagCopyData) != 0;
    if (m.copydata) {
        m.data_tag = r.u64();
        const std::uint32_t n = r.u32();
        // A length beyond the payload's end makes bytes fail before it allocates anything.
        m.data = r.bytes(n);
    }
    if (!r.done(why, "message"))
        return false;
    *out = std::move(m);
    return true;
}

bool decode_list(Span payload, std::vector<WindowEntry> *out, std::string *why) {
    Reader r(payload);
    const std::uint32_t n = r.u32();
    // Each entry takes at least 37 bytes: a count beyond what fits is refused before anything
    // is reserved for it.
    if (!r.ok() || n > r.left() / 37) {
        if (why)
            *why = "a window count that the list payload cannot hold";
        return false;
    }
    std::vector<WindowEntry> list(n);
    for (WindowEntry &e : list) {
        e.hwnd = r.u64();
        e.owner = r.u64();
        e.thread = r.u32();
        e.style = r.u32();
        e.ex_style = r.u32();
        e.visible = r.flag();
        e.class_name = r.text();
        e.title = r.text();
    }
    // A cut in the middle leaves the remaining entries zero or empty. *out is assigned only after
    // this test, so the caller does not see a partial list.
    if (!r.done(why, "window list"))
        return false;
    *out = std::move(list);
    return true;
}

bool decode_text(Span payload, std::uint32_t *error, std::u16string *text, std::string *why) {
    Reader r(payload);
    *error = r.u32();
    *text = r.text();
    // *error and *text are written even when this fails, and a cut payload can leave error at 0,
    // so the return value has to be looked at first.
    return r.done(why, "text");
}

bool decode_info(Span payload, std::uint32_t *error, WindowInfo *info, std::string *why) {
    Reader r(payload);
    *error = r.u32();
    if (r.ok() && *error == 0) {
        info->parent = r.u64();
        info->owner = r.u64();
        info->thread = r.u32();
        info->style = r.u32();
        info->ex_style = r.u32();
        info->visible = r.flag();
    }
    return r.done(why, "window information");
}

bool decode_result(Span payload, std::uint32_t *error, std::uint64_t *value, std::string *why) {
    Reader r(payload);
    *error = r.u32();
    *value = r.u64();
    return r.done(why, "result");
}

bool write_all(int fd, const Bytes &bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
        // closed into an error return; otherwise SIGPIPE could end the process.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly n bytes; the count read (less at the end of the stream or on an error).
std::size_t read_all(int fd, std::uint8_t *out, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
        // A stream socket keeps no frame boundaries, so one recv may return fewer bytes than asked
        // for. A result of 0 means that the peer has closed.
        const ssize_t r = ::recv(fd, out + at, n - at, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        at += static_cast<std::size_t>(r);
    }
    return at;
}

} // namespace gwe::ipc
