// The device folder's card: its file, the receivers it names and the thread that follows it.

#include "card/folder.h"

#include "card/host.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/registry.h"
#include "device_internal.h"
#include "gwe/window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ce::card {
namespace {

constexpr std::uintmax_t kMaxCardFile = 64 * 1024;
constexpr std::uintmax_t kMaxReplay = 16 * 1024 * 1024;
constexpr UINT kWmDeviceChange = 0x0219;
constexpr WPARAM kDbtArrival = 0x8000, kDbtRemoveComplete = 0x8004;

fs::path card_file() {
    return ce::device::root() / "cfcard" / "card";
}

// A path in quotes for a message (built by appending: GCC's -O3 sees a false overlap in
// `"\"" + path.string()`).
std::string quoted(const fs::path &path) {
    std::string out(1, '"');
    out += path.string();
    out += '"';
    return out;
}

fs::path in_folder(const std::string &path) {
    const fs::path p(path);
    return p.is_absolute() ? p : ce::device::root() / p;
}

std::string folder_narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

template <class T> bool parse_hex(std::string_view text, T *out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

// "21:3F8+8 22:2E8+8": entries of one I/O range each.
bool parse_cftable(std::string_view text, std::vector<ConfigEntry> *out) {
    out->clear();
    std::istringstream in{std::string(text)};
    std::string item;
    while (in >> item) {
        const auto colon = item.find(':'), plus = item.find('+');
        ConfigEntry e;
        ConfigEntry::Range r;
        if (colon == std::string::npos || plus == std::string::npos || plus < colon ||
            !parse_hex(std::string_view(item).substr(0, colon), &e.index) ||
            !parse_hex(std::string_view(item).substr(colon + 1, plus - colon - 1), &r.base) ||
            !parse_hex(std::string_view(item).substr(plus + 1), &r.length))
            return false;
        e.io.push_back(r);
        out->push_back(e);
    }
    return true;
}

std::string format_cftable(const std::vector<ConfigEntry> &entries) {
    std::string out;
    char buf[40];
    for (const auto &e : entries)
        for (const auto &r : e.io) {
            std::snprintf(buf, sizeof buf, "%s%X:%X+%X", out.empty() ? "" : " ", e.index,
                          static_cast<unsigned>(r.base), static_cast<unsigned>(r.length));
            out += buf;
        }
    return out;
}

constexpr std::pair<FolderCard::Source, const char *> kSources[] = {
    {FolderCard::Source::none, "none"},
    {FolderCard::Source::replay, "replay"},
    {FolderCard::Source::tty, "tty"},
};

// A file played once at its own rate. It plays while the receiver is on and the UART listens at
// that rate, and waits in between, so that what the program hears does not hang on how soon it
// sets up its port.
class ReplayReceiver final : public Receiver {
public:
    ReplayReceiver(std::string bytes, DWORD baud) : bytes_(std::move(bytes)), baud_(baud) {}
    void heard(std::string_view, std::uint64_t) override {}
    std::vector<Piece> said(std::uint64_t now_ms) override {
        if (on_ && rate_ == baud_ && last_ms_ && now_ms > *last_ms_)
            played_ms_ += now_ms - *last_ms_;
        last_ms_ = now_ms;
        const std::uint64_t due =
            std::min<std::uint64_t>(bytes_.size(), played_ms_ * baud_ / 10'000);
        if (due <= sent_)
            return {};
        Piece p{bytes_.substr(sent_, due - sent_), baud_};
        sent_ = due;
        return {std::move(p)};
    }
    void power(bool on) override { on_ = on; }
    void reset() override {}
    void line_rate(DWORD baud) override { rate_ = baud; }

private:
    std::string bytes_;
    DWORD baud_;
    bool on_ = false;
    DWORD rate_ = 0;
    std::optional<std::uint64_t> last_ms_;
    std::uint64_t played_ms_ = 0, sent_ = 0;
};

// A host terminal: what the UART sends is written to it and what it gives is put on the line at
// the UART's own rate. A terminal that goes away (a simulator that ended) is opened again.
class TtyReceiver final : public Receiver {
public:
    explicit TtyReceiver(fs::path path) : path_(std::move(path)) { open(); }
    ~TtyReceiver() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }

    void heard(std::string_view bytes, std::uint64_t) override {
        if (fd_ < 0)
            return;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n <= 0)
                break; // a terminal that takes no more loses the bytes, as a line would
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    std::vector<Piece> said(std::uint64_t now_ms) override {
        if (fd_ < 0 && now_ms >= retry_ms_) {
            retry_ms_ = now_ms + 1000;
            open();
        }
        if (fd_ < 0)
            return {};
        std::string got;
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(fd_); // the far end went away
                fd_ = -1;
                retry_ms_ = now_ms + 1000;
            }
            break;
        }
        if (got.empty())
            return {};
        return {{std::move(got), rate_}};
    }
    // The card's power and reset reach the far end through the terminal (kTerminalStartsSlot):
    // its receiver then starts again at its own rate, as the card's does, and a program that
    // falls back to 9600 baud after a failed speed check, switching the receiver off and on,
    // hears it again.
    void power(bool on) override {
        if (on == on_)
            return;
        on_ = on;
        if (on)
            count_start();
        apply_rate();
    }
    void reset() override { count_start(); }
    void line_rate(DWORD baud) override {
        rate_ = baud;
        apply_rate();
    }

private:
    void open() {
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios t{};
        if (::tcgetattr(fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
        apply_rate();
    }
    // The terminal's speed tells the far end the rate the UART samples at, 0 while the receiver
    // is off.
    void apply_rate() {
        static constexpr std::pair<DWORD, speed_t> kSpeeds[] = {
            {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
            {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
        termios t{};
        if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
            return;
        speed_t code = B0;
        if (on_) {
            const auto *it = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                          [&](const auto &k) { return k.first == rate_; });
            if (it == std::end(kSpeeds))
                return;
            code = it->second;
        }
        ::cfsetispeed(&t, code);
        ::cfsetospeed(&t, code);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    // The receiver starts again: the count on the terminal moves on.
    void count_start() {
        termios t{};
        if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
            return;
        ++t.c_cc[kTerminalStartsSlot];
        ::tcsetattr(fd_, TCSANOW, &t);
    }

    fs::path path_;
    int fd_ = -1;
    DWORD rate_ = 0;
    bool on_ = true; // until the card says otherwise
    std::uint64_t retry_ms_ = 0;
};

// What this process last applied, and the reasons it has already reported.
struct Follow {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    // Set and read without the lock as well: a sync under way holds it while the process's
    // windows hear of the port, and a stop must not wait for that (see below).
    std::atomic<bool> stop{false};
    std::atomic<bool> following{false};
    std::atomic<bool> running{false}; // the follower's thread has not ended
    bool put_in = false;              // the card in this process came from the folder
    std::string receiver_key;
    std::set<std::string> reported;
};

Follow &follow() {
    static auto *f = new Follow;
    return *f;
}

std::string receiver_key(const FolderCard &c) {
    return std::to_string(static_cast<int>(c.receiver)) + "|" + c.source + "|" +
           std::to_string(c.baud);
}

// Tells the process's windows that the card's port arrived or went (WM_DEVICECHANGE with a port
// record: size, type 3, a reserved word, then the port's name).
void broadcast_port(WPARAM event, const std::u16string &name) {
    if (name.empty())
        return;
    std::vector<std::uint8_t> record(12 + (name.size() + 1) * 2, 0);
    const std::uint32_t head[3] = {static_cast<std::uint32_t>(record.size()), 3, 0};
    std::memcpy(record.data(), head, sizeof head);
    std::memcpy(record.data() + 12, name.data(), name.size() * 2);
    SendMessageW(HWND_BROADCAST, kWmDeviceChange, event, reinterpret_cast<LPARAM>(record.data()));
}

// Takes back the device offered through another process's host, as a removal.
void drop_proxy() {
    const std::u16string name = proxy_name();
    if (name.empty())
        return;
    proxy_deregister();
    broadcast_port(kDbtRemoveComplete, name);
}

void report(Follow &F, const std::string &line) {
    if (F.reported.insert(line).second)
        std::fprintf(stderr, "cfcard: %s\n", line.c_str());
}

} // namespace

std::optional<FolderCard> read_folder_card(std::string *error) {
    std::string ignored;
    std::string &why = error ? *error : ignored;
    const fs::path file = card_file();
    std::error_code ec;
    const auto st = fs::status(file, ec);
    if (!fs::exists(st))
        return FolderCard{};
    if (!fs::is_regular_file(st) || fs::file_size(file, ec) > kMaxCardFile || ec) {
        why = quoted(file) + " is not a card file";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = quoted(file) + " cannot be read";
        return std::nullopt;
    }
    FolderCard card;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        bool ok = eq != std::string::npos;
        if (!ok) {
        } else if (key == "inserted") {
            ok = value == "0" || value == "1";
            card.inserted = value == "1";
        } else if (key == "pnp") {
            ok = !value.empty() && value.size() < 128 &&
                 std::all_of(value.begin(), value.end(),
                             [](unsigned char c) { return c > 0x20 && c < 0x7F && c != '\\'; });
            card.info.pnp_id.assign(value.begin(), value.end());
        } else if (key == "cftable") {
            ok = parse_cftable(value, &card.info.cftable);
        } else if (key == "stride") {
            const auto r =
                std::from_chars(value.data(), value.data() + value.size(), card.info.stride);
            ok = r.ec == std::errc{} && r.ptr == value.data() + value.size() &&
                 card.info.stride >= 1 && card.info.stride <= 16;
        } else if (key == "receiver") {
            const auto it = std::find_if(std::begin(kSources), std::end(kSources),
                                         [&](const auto &s) { return value == s.second; });
            ok = it != std::end(kSources);
            if (ok)
                card.receiver = it->first;
        } else if (key == "source") {
            card.source = value;
        } else if (key == "baud") {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), card.baud);
            ok = r.ec == std::errc{} && r.ptr == value.data() + value.size() && card.baud >= 300 &&
                 card.baud <= 115200;
        } else if (key == "chip") {
            ok = parse_hex(value, &card.chip) && NandChip::make(card.chip) != nullptr;
        } // other keys: a later card's, ignored
        if (!ok) {
            why = quoted(file) + " line " + std::to_string(n) + " is not understood";
            return std::nullopt;
        }
    }
    if (card.receiver != FolderCard::Source::none && card.source.empty()) {
        why = quoted(file) + " names a receiver without its source";
        return std::nullopt;
    }
    return card;
}

bool write_folder_card(const FolderCard &card, std::string *error) {
    const fs::path file = card_file();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (card.source.find_first_of("\r\n") != std::string::npos) {
        if (error)
            *error = "a receiver's source cannot hold a line break";
        return false;
    }
    std::string text = "inserted=" + std::string(card.inserted ? "1" : "0") + "\n";
    text += "pnp=" + folder_narrow(card.info.pnp_id) + "\n";
    text += "cftable=" + format_cftable(card.info.cftable) + "\n";
    text += "stride=" + std::to_string(card.info.stride) + "\n";
    for (const auto &[kind, name] : kSources)
        if (kind == card.receiver)
            text += "receiver=" + std::string(name) + "\n";
    if (!card.source.empty())
        text += "source=" + card.source + "\n";
    text += "baud=" + std::to_string(card.baud) + "\n";
    if (card.chip) {
        char chip[16];
        std::snprintf(chip, sizeof chip, "chip=%X\n", card.chip);
        text += chip;
    }
    if (const DWORD rc = ce::detail::replace_file(file, text); rc != ERROR_SUCCESS) {
        if (error)
            *error = quoted(file) + " cannot be written (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

fs::path folder_nand_file() {
    return ce::device::root() / "cfcard" / "nand.bin";
}

std::shared_ptr<NandChip> folder_nand(const FolderCard &card, std::string *error) {
    if (!card.chip)
        return nullptr;
    return NandChip::open_file(card.chip, folder_nand_file(), error);
}

bool move_folder_card(bool in, std::string *error) {
    auto card = read_folder_card(error);
    if (!card)
        return false;
    if (card->inserted == in) {
        if (error)
            *error = in ? "the card is already in" : "the card is not in";
        return false;
    }
    card->inserted = in;
    if (!write_folder_card(*card, error))
        return false;
    // The insertion itself happens here; a card this process already holds (it follows the
    // folder) has heard it from its own socket.
    if (in && !inserted()) {
        std::string why;
        set_nand(folder_nand(*card, &why));
        if (!why.empty())
            std::fprintf(stderr, "cfcard: %s\n", why.c_str());
        if (insert(card->info, true))
            remove();
        set_nand(nullptr);
    }
    return true;
}

std::shared_ptr<Receiver> folder_receiver(const FolderCard &card, std::string *error) {
    switch (card.receiver) {
    case FolderCard::Source::none:
        return nullptr;
    case FolderCard::Source::replay: {
        const fs::path file = in_folder(card.source);
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        std::ifstream in(file, std::ios::binary);
        if (ec || size > kMaxReplay || !in) {
            if (error)
                *error = "the replay file \"" + file.string() + "\" cannot be read";
            return nullptr;
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return std::make_shared<ReplayReceiver>(std::move(bytes), card.baud);
    }
    case FolderCard::Source::tty: {
        auto tty = std::make_shared<TtyReceiver>(in_folder(card.source));
        if (!tty->is_open() && error) // kept: it is opened again when it appears
            *error = "the terminal \"" + in_folder(card.source).string() + "\" is not there yet";
        return tty;
    }
    }
    return nullptr;
}

void sync_folder_card() {
    auto &F = follow();
    std::lock_guard lk(F.lock);
    std::string error;
    const auto card = read_folder_card(&error);
    if (!card) {
        report(F, error);
        return;
    }
    if (!card->inserted) {
        if (F.put_in && inserted()) {
            const std::u16string name = device_name();
            host_stop();
            remove();
            set_nand(nullptr);
            broadcast_port(kDbtRemoveComplete, name);
        }
        F.put_in = false;
        drop_proxy();
        return;
    }
    // The receiver is the holder's alone: a terminal opened by two processes would split its
    // bytes between them.
    const auto apply_receiver = [&](bool fresh) {
        const std::string key = receiver_key(*card);
        if (!fresh && key == F.receiver_key)
            return;
        std::string why;
        set_receiver(folder_receiver(*card, &why));
        if (!why.empty())
            report(F, why);
        F.receiver_key = key;
    };
    const std::u16string path = u"Drivers\\PCMCIA\\" + card->info.pnp_id;
    if (F.put_in && inserted()) {
        apply_receiver(false);
        if (!hosting() && !device_name().empty())
            host_start({device_name(), path, card->info.pnp_id});
        return;
    }
    // Another process of the folder may hold the card: its device is offered here through it.
    if (const auto hosted = host_hello()) {
        if (proxy_name() != hosted->name) {
            drop_proxy();
            if (proxy_register(*hosted))
                broadcast_port(kDbtArrival, hosted->name);
        }
        return;
    }
    drop_proxy(); // a host that ended: this process may take the card up in its place
    if (!inserted()) {
        // The program writes the driver key as it starts, the key first and its values after it:
        // until the key names its library there is no driver to load, and a card taken up
        // without one would stay without its port.
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, &key) != ERROR_SUCCESS)
            return;
        WCHAR dll[260] = {};
        DWORD type = 0, size = sizeof dll - sizeof(WCHAR);
        const LONG rc =
            RegQueryValueExW(key, u"Dll", nullptr, &type, reinterpret_cast<BYTE *>(dll), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ || dll[0] == 0)
            return;
        if (!host_claim())
            return; // another process is taking the card up just now
        apply_receiver(true);
        std::string why;
        set_nand(folder_nand(*card, &why));
        if (!why.empty())
            report(F, why);
        insert(card->info, false);
        F.put_in = true;
        if (!device_name().empty())
            host_start({device_name(), path, card->info.pnp_id});
        broadcast_port(kDbtArrival, device_name());
    }
}

void follow_folder_card() {
    auto &F = follow();
    {
        std::lock_guard lk(F.lock);
        if (F.following)
            return;
        F.following = true;
        F.stop = false;
        F.running = true;
        F.thread = std::thread([&F] {
            std::unique_lock lk(F.lock);
            while (!F.stop) {
                lk.unlock();
                sync_folder_card();
                lk.lock();
                F.wake.wait_for(lk, std::chrono::milliseconds(250), [&] { return F.stop.load(); });
            }
            lk.unlock();
            F.running = false;
        });
    }
}

void stop_following_folder_card() {
    auto &F = follow();
    // A sync under way may be telling this thread's windows that the port came or went, holding
    // the lock and waiting for them to hear it: the stop is asked without the lock, and what is
    // sent here is heard while the follower ends (a program stops following after its message
    // loop, with its windows still up).
    F.stop = true;
    F.wake.notify_all();
    if (F.following) {
        while (F.running) {
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
            Sleep(1);
        }
        if (F.thread.joinable())
            F.thread.join();
    }
    {
        std::lock_guard lk(F.lock);
        F.following = false;
    }
    // What synchronising alone took up goes as well.
    release_folder_card();
}

void release_folder_card() {
    auto &F = follow();
    std::lock_guard lk(F.lock);
    host_stop();
    if (F.put_in && inserted()) {
        remove();
        set_nand(nullptr);
    }
    F.put_in = false;
    proxy_deregister();
    F.receiver_key.clear();
}

} // namespace ce::card
