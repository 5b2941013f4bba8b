/*
 * Registers a stream driver that records its calls, drives it through ordinary file calls, and
 * checks what reached it, in which order and with which errors. The address of a Driver is the
 * registration context; Init returns it, so it comes back as the device context in Open, Deinit
 * and the power calls. Open hands out an Open object, whose address comes back in Close, Read,
 * Write, Seek and IOControl. The fixture owns the driver's state and deregisters the device before
 * freeing it.
 */
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A stream driver that records what reaches it. Each device context is a Driver; each open
// context is an Open of that driver.
struct Driver;
// Made by the driver's Open entry and kept after Close, so a test can still look at it; TearDown
// deletes it.
struct Open {
    Driver *driver;
    DWORD access, share;
    DWORD pos = 0;
};

// The lock guards calls and opens, because a read may run on another thread than the test. Tests
// read both directly only when no driver call is running.
struct Driver {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<Open *> opens;
    // Makes Open fail with ERROR_BUSY, after the attempt has been noted.
    bool refuse_open = false;
    DWORD io_error = 0;         // IOControl fails with it when not 0
    HANDLE read_gate = nullptr; // Read waits for it when set
    HANDLE in_read = nullptr;   // set when a Read has started
    std::string data = "stream";

    void note(std::string call) {
        std::lock_guard lk(lock);
        calls.push_back(std::move(call));
    }
    // Compares whole entries, so counting "Write" would not find "Write hello".
    int count(const std::string &call) {
        std::lock_guard lk(lock);
        int n = 0;
        for (auto &c : calls)
            n += c == call;
        return n;
    }
    std::string last() {
        std::lock_guard lk(lock);
        return calls.empty() ? "" : calls.back();
    }
};

Driver *dev(DWORD_PTR c) {
    return reinterpret_cast<Driver *>(c);
}
Open *opn(DWORD_PTR c) {
    return reinterpret_cast<Open *>(c);
}

// The callbacks capture nothing and reach their state through the context values alone.
ce::StreamDriver recording_driver() {
    ce::StreamDriver d;
    d.Init = [](DWORD_PTR context) -> DWORD_PTR {
        dev(context)->note("Init");
        // A zero here would mean that Init refused, so the context must not be null.
        return context;
    };
    d.Deinit = [](DWORD_PTR device) -> BOOL {
        dev(device)->note("Deinit");
        return TRUE;
    };
    d.Open = [](DWORD_PTR device, DWORD access, DWORD share) -> DWORD_PTR {
        Driver *drv = dev(device);
        drv->note("Open");
        if (drv->refuse_open) {
            SetLastError(ERROR_BUSY);
            return 0;
        }
        auto *o = new Open{drv, access, share};
        // Taken only after note has returned, since note locks the same mutex, which is not
        // recursive.
        std::lock_guard lk(drv->lock);
        drv->opens.push_back(o);
        return reinterpret_cast<DWORD_PTR>(o);
    };
    d.Close = [](DWORD_PTR open) -> BOOL {
        Driver *drv = opn(open)->driver;
        // Noted before the gate opens, so that "Close" stands ahead of "Read returns" in the
        // record.
        drv->note("Close");
        if (drv->read_gate)
            SetEvent(drv->read_gate); // a closing open releases a blocked reader
        return TRUE;
    };
    d.Read = [](DWORD_PTR open, LPVOID buffer, DWORD count) -> DWORD {
        Driver *drv = opn(open)->driver;
        if (drv->read_gate) {
            // Tells the test that the reader is now inside the driver, before it blocks.
            SetEvent(drv->in_read);
            WaitForSingleObject(drv->read_gate, INFINITE);
            drv->note("Read returns");
            // The driver's failure value, which makes ReadFile return FALSE.
            return 0xFFFFFFFF;
        }
        drv->note("Read");
        // Reads start at the beginning of data and ignore pos.
        const DWORD n = count < drv->data.size() ? count : DWORD(drv->data.size());
        std::memcpy(buffer, drv->data.data(), n);
        return n;
    };
    d.Write = [](DWORD_PTR open, LPCVOID buffer, DWORD count) -> DWORD {
        opn(open)->driver->note("Write " + std::string(static_cast<const char *>(buffer), count));
        return count;
    };
    // The amount is taken as an absolute position, whatever the method.
    d.Seek = [](DWORD_PTR open, LONG amount, DWORD) -> DWORD {
        opn(open)->driver->note("Seek");
        return opn(open)->pos = static_cast<DWORD>(amount);
    };
    d.IOControl = [](DWORD_PTR open, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                     PDWORD returned) -> BOOL {
        Driver *drv = opn(open)->driver;
        drv->note("IOControl " + std::to_string(code));
        // Fails without touching *returned, so the count a caller then sees comes from the layer
        // above.
        if (drv->io_error) {
            SetLastError(drv->io_error);
            return FALSE;
        }
        // Echoes the input reversed.
        const DWORD n = in_size < out_size ? in_size : out_size;
        // Bytes 1, 2, 3 come back as 3, 2, 1; with room for two, they come back as 3, 2.
        for (DWORD i = 0; i < n; ++i)
            out[i] = in[in_size - 1 - i];
        *returned = n;
        return TRUE;
    };
    d.PowerUp = [](DWORD_PTR device) { dev(device)->note("PowerUp"); };
    d.PowerDown = [](DWORD_PTR device) { dev(device)->note("PowerDown"); };
    return d;
}

class DeviceManager : public ::testing::Test {
protected:
    // Deregistering comes first, because it can still call Close and Deinit, which use the opens,
    // the gate and the Driver itself.
    void TearDown() override {
        if (reg_)
            DeregisterDevice(reg_);
        for (auto *o : drv_.opens)
            delete o;
        if (drv_.read_gate)
            CloseHandle(drv_.read_gate);
        if (drv_.in_read)
            CloseHandle(drv_.in_read);
    }
    // The ASSERT ends only this helper, not the test that called it. The handle is kept in reg_
    // for TearDown.
    void register_as(std::u16string_view prefix, DWORD index) {
        reg_ = ce::register_device(prefix, index, recording_driver(),
                                   reinterpret_cast<DWORD_PTR>(&drv_));
        ASSERT_NE(reg_, nullptr);
    }
    static HANDLE open(const char16_t *name) {
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    tessel::test::Device device_; // the device's list of active devices
    Driver drv_;
    // A test that deregisters the device itself must set this to null, or TearDown would do it a
    // second time.
    HANDLE reg_ = nullptr;
};

TEST_F(DeviceManager, FileCallsReachTheDriversEntryPoints) {
    register_as(u"COM", 4);
    HANDLE h = open(u"com4:"); // device names match in any case
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(drv_.opens.size(), 1u);
    EXPECT_EQ(drv_.opens[0]->access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(drv_.opens[0]->share, DWORD(FILE_SHARE_READ));

    char buf[16] = {};
    DWORD n = 0;
    // Sixteen bytes are asked for but the driver has six, so n must come back as 6.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "stream");
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(drv_.last(), "Write hello");
    EXPECT_EQ(SetFilePointer(h, 42, nullptr, FILE_BEGIN), 42u);

    BYTE in[3] = {1, 2, 3}, out[3] = {};
    ASSERT_TRUE(DeviceIoControl(h, 0x7200B, in, 3, out, 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(drv_.last(), "IOControl " + std::to_string(0x7200B));

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(drv_.count("Close"), 1);
    // The closed handle is refused before the driver is reached, and the count of Close stays at
    // 1.
    EXPECT_FALSE(DeviceIoControl(h, 1, in, 3, out, 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(drv_.count("Close"), 1);
}

TEST_F(DeviceManager, DriverFailuresReachTheCallerWithTheDriversError) {
    register_as(u"COM", 5);
    // Only COM5 exists, so a well-formed name without a device is reported as a missing file.
    EXPECT_EQ(open(u"COM6:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    drv_.refuse_open = true;
    EXPECT_EQ(open(u"COM5:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));

    drv_.refuse_open = false;
    HANDLE h = open(u"COM5:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    drv_.io_error = ERROR_INVALID_PARAMETER;
    BYTE b = 0;
    // Starts at 7 to show that a failed call sets the count to 0, which the driver does not do
    // itself.
    DWORD n = 7;
    EXPECT_FALSE(DeviceIoControl(h, 1, &b, 1, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

TEST_F(DeviceManager, NamesAreThreeLettersAndOneDigit) {
    struct Case {
        std::u16string_view prefix;
        DWORD index;
    } bad[] = {{u"CO", 1}, {u"COMX", 1}, {u"C1M", 1}, {u"COM", 10}};
    // In turn: a prefix too short, one too long, a digit among the letters, and an index of two
    // digits.
    for (const auto &c : bad) {
        EXPECT_EQ(ce::register_device(c.prefix, c.index, recording_driver(),
                                      reinterpret_cast<DWORD_PTR>(&drv_)),
                  nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // Registered in lower case, so the refusal of "GPS" below shows that duplicates are found in
    // any case.
    register_as(u"gps", 0);
    EXPECT_EQ(
        ce::register_device(u"GPS", 0, recording_driver(), reinterpret_cast<DWORD_PTR>(&drv_)),
        nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // Names of the device form never reach the file system.
    EXPECT_EQ(open(u"GPS1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    HANDLE h = open(u"GPS0:");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(DeviceManager, InitRefusingLeavesNoDevice) {
    ce::StreamDriver d = recording_driver();
    d.Init = [](DWORD_PTR) -> DWORD_PTR { return 0; };
    // The context 1 points to no Driver. That works only because this Init ignores it and a
    // refused device gets no further calls.
    EXPECT_EQ(ce::register_device(u"COM", 3, d, 1), nullptr);
    EXPECT_EQ(open(u"COM3:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceManager, DeregisteringClosesOpensBeforeDeinit) {
    register_as(u"COM", 6);
    HANDLE a = open(u"COM6:");
    HANDLE b = open(u"COM6:");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // Gives the first Close; deregistering gives the second, for b, which is still open.
    CloseHandle(a);
    ASSERT_TRUE(DeregisterDevice(reg_));
    reg_ = nullptr;
    EXPECT_EQ(drv_.count("Close"), 2);
    EXPECT_EQ(drv_.last(), "Deinit");

    // The handle outlives its device: calls fail, closing it frees it without a second Close.
    BYTE x = 0;
    DWORD n;
    EXPECT_FALSE(DeviceIoControl(b, 1, &x, 1, &x, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    EXPECT_FALSE(ReadFile(b, &x, 1, &n, nullptr));
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_EQ(drv_.count("Close"), 2);
    EXPECT_EQ(open(u"COM6:"), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceManager, DeinitWaitsForABlockedReadThatCloseReleases) {
    // Both events are manual-reset and start unset. They must exist before the read starts, since
    // Read blocks only when it finds a gate.
    drv_.read_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    drv_.in_read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    register_as(u"COM", 7);
    // Static because the thread function captures nothing. It is assigned separately, as a static
    // initialiser would run only once.
    static HANDLE h;
    h = open(u"COM7:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE reader = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            char c;
            DWORD n;
            return ReadFile(h, &c, 1, &n, nullptr) ? 1 : 2;
        },
        nullptr, 0, nullptr);
    // Without this wait the device could be gone before the reader had entered the driver, and
    // nothing would be tested.
    ASSERT_EQ(WaitForSingleObject(drv_.in_read, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(DeregisterDevice(reg_));
    reg_ = nullptr;
    // Close let the read go; Deinit came only after it had left the driver.
    ASSERT_EQ(drv_.calls.size(), 5u);
    // Entries 0 and 1 are Init and Open.
    EXPECT_EQ(drv_.calls[2], "Close");
    EXPECT_EQ(drv_.calls[3], "Read returns");
    EXPECT_EQ(drv_.calls[4], "Deinit");
    ASSERT_EQ(WaitForSingleObject(reader, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(reader, &code);
    // The thread returns 2 when ReadFile failed and 1 when it worked.
    EXPECT_EQ(code, 2u);
    CloseHandle(reader);
    CloseHandle(h);
}

TEST_F(DeviceManager, PowerNotificationsReachEveryDevice) {
    register_as(u"COM", 8);
    // The record is read right after the call, so the notification has to arrive before
    // power_devices returns.
    ce::power_devices(false);
    EXPECT_EQ(drv_.last(), "PowerDown");
    ce::power_devices(true);
    EXPECT_EQ(drv_.last(), "PowerUp");
}

} // namespace
