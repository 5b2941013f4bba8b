// The card driver on a fresh device with the virtual clock: the card's driver key written, the
// driver offered to the loader, the card inserted and its port open.
#pragma once

#include "card/cfcard.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"
#include "holmar.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"
#include "support/wait_until.h"

#include "ce/clock.h"
#include "ce/devmgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace tessel::test {

inline constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        holmar_register_library();
        write_card_key();
    }
    void TearDown() override {
        close_port();
        remove_card();
        ce::card::set_receiver(nullptr);
        ce::card::refuse_configuration(false);
    }

    // Inserts the card and opens its port (waiting the driver's start on the clock).
    void insert_and_open(DWORD access = kReadWrite) {
        name_ = insert_card();
        ASSERT_EQ(name_, u"COM1:");
        port_ = open(access);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    }

    HANDLE open(DWORD access) {
        HANDLE h = INVALID_HANDLE_VALUE;
        DWORD error = 0;
        run_on_clock([&] {
            h = CreateFileW(name_.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            error = GetLastError();
        });
        SetLastError(error);
        return h;
    }

    void close(HANDLE h) {
        run_on_clock([&] { CloseHandle(h); });
    }

    void close_port() {
        if (port_ != INVALID_HANDLE_VALUE)
            close(port_);
        port_ = INVALID_HANDLE_VALUE;
    }

    void set_dcb(const std::function<void(DCB &)> &change, bool expect_ok = true) {
        DCB dcb{};
        ASSERT_TRUE(GetCommState(port_, &dcb));
        change(dcb);
        EXPECT_EQ(SetCommState(port_, &dcb), expect_ok ? TRUE : FALSE);
    }

    void set_timeouts(COMMTIMEOUTS t) { ASSERT_TRUE(SetCommTimeouts(port_, &t)); }

    // Reads on the clock; returns the bytes and the virtual ms the read took.
    std::string read(DWORD count, std::uint64_t *took = nullptr) {
        std::string buf(count, '\0');
        DWORD got = 0;
        const std::uint64_t ms =
            run_on_clock([&] { EXPECT_TRUE(ReadFile(port_, buf.data(), count, &got, nullptr)); });
        if (took)
            *took = ms;
        buf.resize(got);
        return buf;
    }

    DWORD write(std::string_view bytes) {
        DWORD done = 0;
        run_on_clock([&] {
            EXPECT_TRUE(
                WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
        });
        return done;
    }

    // Starts fn on a thread of its own and returns once it waits in the kernel (or has ended).
    static HANDLE start(std::function<void()> fn) {
        auto *f = new std::function<void()>(std::move(fn));
        const int before = ce::object_waiters();
        HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto *fp = static_cast<std::function<void()> *>(p);
                (*fp)();
                delete fp;
                return 0;
            },
            f, 0, nullptr);
        wait_until([&] {
            return WaitForSingleObject(t, 0) == WAIT_OBJECT_0 || ce::object_waiters() > before;
        });
        return t;
    }
    // Moves the clock 10 ms at a time until the thread has ended (true) or limit_ms have passed;
    // tick(ms passed) runs before each step.
    static bool finish(HANDLE t, const std::function<void(std::uint64_t)> &tick = {},
                       std::uint64_t limit_ms = 60000) {
        bool ended = false;
        for (std::uint64_t ms = 0; ms <= limit_ms; ms += 10) {
            if (tick)
                tick(ms);
            if (tessel::test::poll_for([&] { return WaitForSingleObject(t, 0) == WAIT_OBJECT_0; },
                                       std::chrono::milliseconds(2))) {
                ended = true;
                break;
            }
            ce::clock::advance(10);
        }
        CloseHandle(t);
        return ended;
    }

    // Lets `ms` virtual milliseconds pass (bytes arrive meanwhile).
    void pass(std::uint64_t ms) {
        run_on_clock([ms] { Sleep(static_cast<DWORD>(ms)); });
    }

    Device device_;
    std::u16string name_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

} // namespace tessel::test
