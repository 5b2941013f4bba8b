// The desktop's side of the request link in another process (tests/peer/link_peer.cpp, its path
// LINK_PEER_PATH in the test programs that use it): requests go to it through a pipe, it sends
// them to the program's main window and answers what it read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessel::test {

class LinkPeer {
public:
    struct Outcome {
        unsigned long result = 0xFFFFFFFF; // the client's result; 0xFFFFFFFF: the peer is gone
        std::uint32_t length = 0;          // the reply's length
        std::vector<std::uint8_t> reply;   // the reply bytes copied
    };

    LinkPeer(const char *program, const std::filesystem::path &device);
    ~LinkPeer();
    LinkPeer(const LinkPeer &) = delete;
    LinkPeer &operator=(const LinkPeer &) = delete;

    bool ready() const { return ready_; }
    // Sends a request (out_size 0: no reply wanted) and returns without waiting for it.
    void send(std::uint32_t code, const std::vector<std::uint8_t> &request, std::uint32_t out_size);
    // Whether the outcome of the oldest request sent has come (one request at a time).
    bool has_outcome() const;
    // The outcome of the oldest request sent (blocks until it comes).
    Outcome receive();
    Outcome request(std::uint32_t code, const std::vector<std::uint8_t> &request,
                    std::uint32_t out_size) {
        send(code, request, out_size);
        return receive();
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    void *from_ = nullptr; // FILE *
    bool ready_ = false;
};

} // namespace tessel::test
