/*
 * Runs a child program with two pipes as its standard input and output and exchanges text lines
 * with it. The constructor starts the child and waits for its greeting; after that each request
 * goes out as one line and each outcome comes back as one. Reads share one buffered stream, so
 * outcomes must be received in the order of the requests. Destruction closes the child's input,
 * then reaps it.
 */
#include "support/peer/link_peer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessel::test {

LinkPeer::LinkPeer(const char *program, const std::filesystem::path &device) {
    int in[2], out[2];
    // Close-on-exec: the child keeps only its ends as standard input and output, so that the
    // end of the test's writing is the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const std::string dir = device.string();
    const char *argv[] = {program, dir.c_str(), nullptr};
    const char *envp[] = {"ASAN_OPTIONS=detect_leaks=0", nullptr};
    pid_ = ::fork();
    // The dup2 copies lose close-on-exec, so only they survive execve. If that fails, the child
    // exits and the parent's fgets meets end of file, leaving ready_ false.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execve(program, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    FILE *f = ::fdopen(out[0], "r");
    if (!f) {
        ::close(out[0]);
        return;
    }
    from_ = f;
    char line[32] = {};
    ready_ = std::fgets(line, sizeof line, f) && std::strncmp(line, "ready", 5) == 0;
}

LinkPeer::~LinkPeer() {
    if (to_ >= 0)
        ::close(to_); // the end of its input ends the peer
    if (from_)
        std::fclose(static_cast<FILE *>(from_));
    // Both pipe ends must be closed before this wait, or a child still reading its input would
    // never exit.
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void LinkPeer::send(std::uint32_t code, const std::vector<std::uint8_t> &request,
                    std::uint32_t out_size) {
    // Code 5, out_size 16 and bytes 0a ff give "5 16 0aff"; an empty request gives "5 16 -".
    std::string line = std::to_string(code) + " " + std::to_string(out_size) + " ";
    if (request.empty())
        line += "-";
    char b[3];
    for (std::uint8_t c : request) {
        std::snprintf(b, sizeof b, "%02x", c);
        line += b;
    }
    line += "\n";
    const char *p = line.data();
    std::size_t left = line.size();
    while (left > 0 && to_ >= 0) {
        const ssize_t n = ::write(to_, p, left);
        if (n <= 0 && errno != EINTR)
            break;
        // A write may take only part of the line; an interrupted one is retried.
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
}

bool LinkPeer::has_outcome() const {
    if (!from_)
        return true; // nothing will come: receive() answers at once
    // End of file also counts as an outcome: receive() then returns the default result.
    pollfd p{::fileno(static_cast<FILE *>(from_)), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

LinkPeer::Outcome LinkPeer::receive() {
    Outcome o;
    auto *f = static_cast<FILE *>(from_);
    if (!f)
        return o;
    unsigned long result = 0;
    unsigned length = 0;
    if (std::fscanf(f, "%lu %u ", &result, &length) != 2)
        return o;
    o.result = result;
    o.length = length;
    std::string hex;
    for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f))
        hex.push_back(static_cast<char>(c));
    // A lone "-" stands for an empty reply.
    if (hex != "-")
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            o.reply.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return o;
}

} // namespace tessel::test
