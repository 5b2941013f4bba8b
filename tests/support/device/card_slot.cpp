/*
 * Drives the card module of the simulated device for tests: it writes the registry key, inserts
 * and removes the card, offers it under a second port name through a host and proxy, and loads
 * region images by control codes. The calls that need virtual time run through run_on_clock, or
 * through call_through_host, which moves the clock itself. A receiver model joins in by way of an
 * adapter.
 */
#include "support/device/card_slot.h"

#include "card/host.h"
#include "ce/clock.h"
#include "ce/devmgr.h"
#include "ce/registry.h"
#include "support/device/device.h"
#include "support/receiver/binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace tessel::test {

namespace {

void set_text(HKEY key, const char16_t *name, std::u16string_view text) {
    const std::u16string v(text);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * 2));
}

// Passes the card's receiver interface on to a BinaryReceiver. It keeps only a reference, so the
// model must outlive the shared pointer that card_receiver() returns.
class ModelReceiver : public ce::card::Receiver {
public:
    explicit ModelReceiver(BinaryReceiver &model) : model_(model) {}
    void heard(std::string_view bytes, std::uint64_t now_ms) override {
        model_.input(bytes, now_ms);
    }
    std::vector<Piece> said(std::uint64_t now_ms) override {
        std::vector<Piece> out;
        for (auto &c : model_.output(now_ms))
            out.push_back({std::move(c.bytes), c.baud});
        return out;
    }
    void power(bool on) override { model_.power(on); }
    void reset() override { model_.reset(); }

private:
    BinaryReceiver &model_;
};

} // namespace

void write_card_key(std::u16string_view dll) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCardKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    set_text(key, u"Dll", dll);
    set_text(key, u"Prefix", u"COM");
    const DWORD index = 1;
    RegSetValueExW(key, u"DeviceArrayIndex", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&index),
                   4);
    RegCloseKey(key);
}

std::u16string insert_card(const ce::card::CardInfo &info) {
    run_on_clock([&] { ce::card::insert(info); });
    return ce::card::device_name();
}

void remove_card() {
    // The reverse of setting up: first the proxy's device goes, then the host it was offered
    // through, and the card itself last.
    ce::card::proxy_deregister();
    ce::card::host_stop();
    run_on_clock([] { ce::card::remove(); });
}

void call_through_host(const std::function<void()> &fn) {
    std::atomic<bool> done{false};
    // fn runs on its own thread because it may block until virtual time passes, which this thread
    // supplies at 1 ms a round. The short real sleep gives the other threads a chance to run
    // between steps.
    std::thread t([&] {
        fn();
        done = true;
    });
    for (int i = 0; i < 60000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done)
            ce::clock::advance(1);
    }
    t.join();
}

std::u16string offer_through_host() {
    std::u16string name = ce::card::device_name();
    if (name.size() != 5 || !ce::card::host_start({name, kCardKey, kCardPnp}))
        return {};
    // The proxy needs a port name other than the card's own, so the digit moves on by one: "COM1:"
    // becomes "COM2:", and 9 wraps to 0.
    name[3] = static_cast<char16_t>(name[3] == u'9' ? u'0' : name[3] + 1);
    return ce::card::proxy_register({name, kCardKey, kCardPnp}) ? name : std::u16string();
}

bool put_region_image(HANDLE port, std::uint8_t region, std::span<const std::uint8_t> image) {
    constexpr DWORD kResize = 0x7201B, kErase = 0x72013, kWrite = 0x72017;
    constexpr std::uint32_t kPiece = 8192;
    const auto code = [&](DWORD c, BYTE *in, std::size_t in_size) {
        BOOL ok = FALSE;
        run_on_clock([&] {
            DWORD got = 0;
            ok = DeviceIoControl(port, c, in, static_cast<DWORD>(in_size), nullptr, 0, &got,
                                 nullptr);
        });
        return ok != FALSE;
    };
    const auto size = static_cast<std::uint32_t>(image.size());
    BYTE resize[8] = {};
    std::memcpy(resize, &size, 4);
    resize[4] = region;
    if (!code(kResize, resize, 8) || !code(kErase, &region, 1))
        return false;
    // The piece at offset 0 is written last, so a load that fails midway leaves the start of the
    // region unwritten. For 20000 bytes the order is 8192, 16384, 0, and the piece at 16384 has
    // 3616 bytes.
    std::vector<std::uint32_t> order;
    for (std::uint32_t o = kPiece; o < size; o += kPiece)
        order.push_back(o);
    order.push_back(0);
    for (std::uint32_t o : order) {
        const std::uint32_t n = std::min(kPiece, size - o);
        // Record layout: offset at byte 0, length at 8, region at 12 and data from 16; the bytes
        // between stay 0.
        std::vector<BYTE> rec(16 + n, 0);
        std::memcpy(&rec[0], &o, 4);
        std::memcpy(&rec[8], &n, 4);
        rec[12] = region;
        std::memcpy(&rec[16], image.data() + o, n);
        if (!code(kWrite, rec.data(), rec.size()))
            return false;
    }
    return true;
}

std::shared_ptr<ce::card::Receiver> card_receiver(BinaryReceiver &model) {
    return std::make_shared<ModelReceiver>(model);
}

} // namespace tessel::test
