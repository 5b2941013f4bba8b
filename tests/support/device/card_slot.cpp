#include "support/device/card_slot.h"

#include "card/host.h"
#include "ce/clock.h"
#include "ce/registry.h"
#include "support/device/device.h"
#include "support/receiver/binary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessel::test {

namespace {

void set_text(HKEY key, const char16_t *name, std::u16string_view text) {
    const std::u16string v(text);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * 2));
}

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
    ce::card::proxy_deregister();
    ce::card::host_stop();
    run_on_clock([] { ce::card::remove(); });
}

void call_through_host(const std::function<void()> &fn) {
    std::atomic<bool> done{false};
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
    name[3] = static_cast<char16_t>(name[3] == u'9' ? u'0' : name[3] + 1);
    return ce::card::proxy_register({name, kCardKey, kCardPnp}) ? name : std::u16string();
}

std::shared_ptr<ce::card::Receiver> card_receiver(BinaryReceiver &model) {
    return std::make_shared<ModelReceiver>(model);
}

} // namespace tessel::test
