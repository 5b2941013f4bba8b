// The device host: one process of the device folder holds the card and its driver, and the
// folder's other processes reach the card's device through it.
//
// The host serves the device on the socket run/cfcard.sock of the device folder (it holds
// run/cfcard.lock while it does, so that there is one host a folder). Another process offers the
// device under the same name through a stream driver of its own that passes every call on: it
// opens a connection per call, so that a read may block while other threads of the process send
// control codes. A process keeps one more connection open while it holds opens; when it ends, the
// host sends each of its opens IOCTL_PSL_NOTIFY (0x010303FF) and closes them.
//
// Frames, little-endian, written field by field: a request {u32 payload length, u32 call,
// payload}, a reply {u32 payload length, u32 result, u32 last error, payload}.
//   HELLO     -                              -> text name, text driver key, text PnP id
//   PRESENCE  u32 pid                        -> (none: the connection stays open until the
//                                               process ends or the host stops)
//   OPEN      u32 pid, u32 access, u32 share -> u64 open (0: refused)
//   CLOSE     u64 open                       -> -
//   READ      u64 open, u32 count            -> the bytes read
//   WRITE     u64 open, the bytes            -> u32 written
//   SEEK      u64 open, u32 amount, u32 how  -> u32 position
//   CONTROL   u64 open, u32 code, u32 out size, u32 in size, the in bytes, the out buffer's
//             first bytes (at most 4 KiB)    -> u32 the count the driver returned, the bytes it
//                                               wrote into the out buffer (only those)
// where text is {u32 count, count UTF-16 units}. Both ends refuse a frame over 16 MiB and a peer
// of another user.
#pragma once

#include "ce/types.h"

#include <optional>
#include <string>

namespace ce::card {

struct HostedDevice {
    std::u16string name; // "COM1:"
    std::u16string driver_key;
    std::u16string pnp_id;
};

// Takes the folder's host lock (kept until host_stop): false while another process holds it.
bool host_claim();
// Becomes the folder's host of the device this process has brought up, with its active entry's
// key and id (claiming the lock first). False when another process is the host (or the socket
// cannot be made).
bool host_start(const HostedDevice &device);
// Stops serving: connections under way are ended and the lock is given up.
void host_stop();
bool hosting();

// The device the folder's host serves, when one answers.
std::optional<HostedDevice> host_hello();

// Offers the hosted device in this process (its active entry as the host's), or takes the offer
// back; the name offered, empty when none.
bool proxy_register(const HostedDevice &device);
void proxy_deregister();
std::u16string proxy_name();

} // namespace ce::card
