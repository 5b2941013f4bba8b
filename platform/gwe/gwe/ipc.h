// The frames that the device's processes exchange about their windows (over the sockets of
// run/gwe/): {u32 payload length, u32 kind, payload}, every field little-endian and written
// field by field. A reply has the kind of its request with kReply added.
//
// Requests and their replies:
//   LIST_TOPLEVEL   -                         -> u32 count, count x {u64 hwnd, u64 owner,
//                                                u32 thread, u32 style, u32 ex_style,
//                                                u8 visible, text class, text title}
//   GET_TEXT        u64 hwnd                  -> u32 error, text title
//   IS_WINDOW       u64 hwnd                  -> u32 error; when 0: u64 parent (GetParent),
//                                                u64 owner, u32 thread, u32 style, u32 ex_style,
//                                                u8 visible (the window and its ancestors)
//   SEND            message                   -> u32 error, u64 result
//   POST            message                   -> u32 error, u64 0
//   SET_FOREGROUND  u64 hwnd                  -> u32 error, u64 0
// where text is {u32 count, count UTF-16 units} and message is {u64 hwnd, u32 msg, u64 wparam,
// u64 lparam, u32 flags; with flag 1 (WM_COPYDATA) also u64 dwData, u32 cbData, cbData bytes}.
//
// Decoders take bytes from another process: they refuse, with a reason, any frame whose payload
// is over kMaxPayload, whose kind is unknown, or whose payload does not hold exactly its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gwe::ipc {

enum Kind : std::uint32_t {
    LIST_TOPLEVEL = 1,
    GET_TEXT = 2,
    IS_WINDOW = 3,
    SEND = 4,
    POST = 5,
    SET_FOREGROUND = 6,
};
inline constexpr std::uint32_t kReply = 0x100;
inline constexpr std::uint32_t kMaxPayload = 4u * 1024 * 1024;
inline constexpr std::size_t kHeaderSize = 8;

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

struct Header {
    std::uint32_t length = 0;
    std::uint32_t kind = 0;
};

struct WindowEntry {
    std::uint64_t hwnd = 0;
    std::uint64_t owner = 0;
    std::uint32_t thread = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    bool visible = false;
    std::u16string class_name;
    std::u16string title;
    bool operator==(const WindowEntry &) const = default;
};

struct WindowInfo {
    std::uint64_t parent = 0;
    std::uint64_t owner = 0;
    std::uint32_t thread = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    bool visible = false;
    bool operator==(const WindowInfo &) const = default;
};

struct Message {
    std::uint64_t hwnd = 0;
    std::uint32_t msg = 0;
    std::uint64_t wparam = 0;
    std::uint64_t lparam = 0;
    bool copydata = false;
    std::uint64_t data_tag = 0; // COPYDATASTRUCT::dwData
    Bytes data;                 // what lpData points at
    bool operator==(const Message &) const = default;
};

// A whole frame of a kind with its payload.
Bytes frame(std::uint32_t kind, const Bytes &payload);

Bytes encode_hwnd(std::uint64_t hwnd);
Bytes encode_message(const Message &m);
Bytes encode_list(const std::vector<WindowEntry> &windows);
Bytes encode_text(std::uint32_t error, std::u16string_view text);
Bytes encode_info(std::uint32_t error, const WindowInfo &info);
Bytes encode_result(std::uint32_t error, std::uint64_t value);

// The header of a frame (kHeaderSize bytes): false for an unknown kind or a payload over
// kMaxPayload.
bool decode_header(const std::uint8_t *bytes, Header *out, std::string *why);
bool decode_hwnd(Span payload, std::uint64_t *hwnd, std::string *why);
bool decode_message(Span payload, Message *out, std::string *why);
bool decode_list(Span payload, std::vector<WindowEntry> *out, std::string *why);
bool decode_text(Span payload, std::uint32_t *error, std::u16string *text, std::string *why);
// `info` is filled only when the error is 0.
bool decode_info(Span payload, std::uint32_t *error, WindowInfo *info, std::string *why);
bool decode_result(Span payload, std::uint32_t *error, std::uint64_t *value, std::string *why);

// Socket input and output, going on after a signal cuts a call short: all the bytes written
// (false when the peer went), and exactly n bytes read (the count read: less at the end of the
// stream or on an error).
bool write_all(int fd, const Bytes &bytes);
std::size_t read_all(int fd, std::uint8_t *out, std::size_t n);

} // namespace gwe::ipc
