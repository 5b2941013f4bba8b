// The desktop's side of the request link in a process of its own, for the tests of the program's
// link server: it reads requests from standard input, sends each through the bridges' client and
// prints the outcome.
//
//   link_peer DEVICE_FOLDER
//
// Prints "ready\n", then for each input line "CODE OUT_SIZE HEX" (HEX the request bytes, "-" for
// none; OUT_SIZE 0 for a request without reply) prints "RESULT LENGTH HEX\n": the send's result,
// the reply's length and the min(LENGTH, OUT_SIZE) bytes copied ("-" for none). Ends at the end
// of its input.

#include "Sundrel/CDP/CDP_intf.h"

#include "ce/device.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::vector<std::uint8_t> from_hex(const std::string &hex) {
    std::vector<std::uint8_t> bytes;
    if (hex == "-")
        return bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string to_hex(const std::uint8_t *p, std::size_t n) {
    if (n == 0)
        return "-";
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 || !ce::device::open(argv[1])) {
        std::fprintf(stderr, "usage: link_peer DEVICE_FOLDER\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::uint32_t code = 0, out_size = 0;
        std::string hex;
        if (!(in >> code >> out_size >> hex)) {
            std::printf("bad line\n");
            std::fflush(stdout);
            continue;
        }
        const auto request = from_hex(hex);
        std::vector<std::uint8_t> out(out_size);
        std::uint32_t length = 0;
        link_reply reply;
        if (out_size) {
            reply.buffer = out.data();
            reply.size = &out_size;
            reply.length = &length;
        }
        const DWORD r = link_send_cmd(code, request.empty() ? nullptr : request.data(),
                                      static_cast<std::uint32_t>(request.size()), false, reply);
        const std::size_t copied = r == 0 ? std::min<std::size_t>(length, out_size) : 0;
        std::printf("%lu %u %s\n", static_cast<unsigned long>(r), length,
                    to_hex(out.data(), copied).c_str());
        std::fflush(stdout);
    }
    // The device's threads are not ended: the process ends here.
    std::fflush(nullptr);
    _exit(0);
}
