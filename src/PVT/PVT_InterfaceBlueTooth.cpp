// The binary receiver on a serial or Bluetooth port: the port opened at 9600 baud, a receiver
// that talks NMEA switched to the binary protocol, identified by its unit identity, the WAAS
// setting applied; the port given up every second failed attempt, and the Bluetooth stack's
// connection dialog brought to the front while the port opens.

#include "PVT/PVT_Interface.h"
#include "PVT/pvt_int.h"
#include "PVT/pvt_pkt.h"

#include "CDP/CDP_intf.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"

#include "ce/kernel.h"
#include "ce/serial.h"
#include "gwe/window.h"

#include <string_view>

namespace {

constexpr std::uint32_t kBaud = 9600;
constexpr int kTries = 6;
constexpr DWORD kTryPauseMs = 100;
constexpr DWORD kTrayPauseMs = 500;
constexpr std::uint8_t kAlertNoReceiver = 3;

constexpr std::uint8_t kCmdUnitId = 14;
constexpr std::uint8_t kInterfaceBlueToothCmdReportsOn = 49;
constexpr std::uint8_t kInterfaceBlueToothCmdReportsOff = 50;
constexpr std::uint8_t kInterfaceBlueToothCmdLinkCheck = 58;
constexpr std::uint8_t kCmdWaasOn = 107;
constexpr std::uint8_t kCmdWaasOff = 108;
constexpr std::uint8_t kPktUnitId = 38;

// Switches a receiver that talks NMEA to the binary protocol.
constexpr std::string_view kSwitchSentence = "\r\n$HGTBE,,C\r\n";

struct DialogSearch {
    HWND tray;
    HWND found;
};

BOOL find_dialog(HWND hwnd, LPARAM arg) {
    auto *s = reinterpret_cast<DialogSearch *>(arg);
    WCHAR name[32] = {};
    if (IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 32) > 0 &&
        std::u16string_view(name) == u"Dialog" && GetParent(hwnd) == s->tray) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

PVT_InterfaceWithBlueTooth::PVT_InterfaceWithBlueTooth(std::uint8_t port, std::uint32_t baud)
    : PVT_InterfaceWithMorvex(port, baud) {
    backup_ = false;
    reopen_ = true;
    tray_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (tray_event_ && stop_event_)
        tray_thread_ =
            CreateThread(nullptr, 0, &PVT_InterfaceWithBlueTooth::TrayThread, this, 0, nullptr);
}

PVT_InterfaceWithBlueTooth::~PVT_InterfaceWithBlueTooth() {
    stop_ = true;
    reopen_ = true;
    if (tray_event_)
        SetEvent(tray_event_);
    if (stop_event_)
        SetEvent(stop_event_);
    if (tray_thread_) {
        // The thread waits only on the two events: it ends at once.
        WaitForSingleObject(tray_thread_, INFINITE);
        CloseHandle(tray_thread_);
    }
    if (tray_event_)
        CloseHandle(tray_event_);
    if (stop_event_)
        CloseHandle(stop_event_);
}

DWORD PVT_InterfaceWithBlueTooth::TrayThread(LPVOID arg) {
    auto *self = static_cast<PVT_InterfaceWithBlueTooth *>(arg);
    for (;;) {
        if (self->stop_)
            return 0;
        if (WaitForSingleObject(self->tray_event_, INFINITE) != WAIT_OBJECT_0 || self->stop_)
            return 0;
        if (HWND tray = FindWindowW(u"WCE_BTTRAY", nullptr)) {
            DialogSearch s{tray, nullptr};
            EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&s));
            if (s.found && s.found != GetForegroundWindow())
                SetForegroundWindow(s.found);
        }
        if (WaitForSingleObject(self->stop_event_, kTrayPauseMs) == WAIT_OBJECT_0 || self->stop_)
            return 0;
    }
}

bool PVT_InterfaceWithBlueTooth::SetReceiverPower(bool) {
    return true;
}

HANDLE PVT_InterfaceWithBlueTooth::GetHandle() {
    return PVT_InterfaceSerial::GetHandle();
}

std::uint8_t PVT_InterfaceWithBlueTooth::GetLinkStatus(bool probe) {
    if (!probe && !PVT_InterfaceSerial::IsOpen())
        return 0;
    if (IsOpen())
        return 2;
    if (probe && Open())
        return 2;
    DCB dcb{};
    return PVT_InterfaceSerial::IsOpen() && GetCommState(GetHandle(), &dcb) ? 1 : 0;
}

void PVT_InterfaceWithBlueTooth::SetWaas(bool on) {
    if (!IsOpen())
        return;
    pvt_pkt_command(*this, on ? kCmdWaasOn : kCmdWaasOff, true);
    pvt_pkt_command(*this, kInterfaceBlueToothCmdReportsOn, true);
}

bool PVT_InterfaceWithBlueTooth::RestartReceiver(bool) {
    DropLink();
    return true;
}

bool PVT_InterfaceWithBlueTooth::Identify() {
    if (!pvt_pkt_command(*this, kInterfaceBlueToothCmdLinkCheck, true))
        return false;
    SetCapabilities(true); // the link counts as up for the commands that follow
    pvt_pkt_command(*this, kInterfaceBlueToothCmdReportsOff, true);
    pvt_pkt_rec pkt;
    if (pvt_pkt_command(*this, kCmdUnitId, true) && pvt_pkt_receive(*this, &pkt) &&
        pkt.id == kPktUnitId) {
        if (pkt.data.size() == 4) {
            sys_unit_id_store(utl_le_u32(pkt.data.data()));
            return true;
        }
        CountInput(pvt_input::wrong_size);
    }
    SetCapabilities(false);
    return false;
}

// One try to reach the receiver on the open port: told to stop its reports (or switched from
// NMEA when it does not answer), then identified.
bool PVT_InterfaceWithBlueTooth::Connect() {
    for (int tries = 1; tries <= kTries; ++tries) {
        if (!pvt_pkt_command(*this, kInterfaceBlueToothCmdReportsOff, true)) {
            Write(reinterpret_cast<const std::uint8_t *>(kSwitchSentence.data()),
                  static_cast<std::uint32_t>(kSwitchSentence.size()));
            Sleep(kTryPauseMs);
            if (!Configure()) {
                reopen_ = true;
                Close();
                return false;
            }
        }
        if (Identify())
            return true;
        if (tries < kTries)
            Sleep(kTryPauseMs);
    }
    return false;
}

bool PVT_InterfaceWithBlueTooth::Open() {
    ++attempts_;
    PublishNoFix();
    EmptySatellites();
    SetBaud(kBaud);
    if (reopen_) {
        SetEvent(tray_event_);
        OpenPort();
        ResetEvent(tray_event_);
    } else if (!Configure()) {
        reopen_ = true;
        Close();
    }
    bool ok = false;
    if (!PVT_InterfaceSerial::IsOpen()) {
        reopen_ = true;
    } else {
        reopen_ = false;
        DropLink();
        ok = Connect();
    }
    if (ok) {
        ClearReportTicks();
        attempts_ = 0;
        SetWaas(sys_waas_get() != 0);
        pvt_pkt_command(*this, kInterfaceBlueToothCmdReportsOn, true);
        return true;
    }
    if (attempts_ % 2 == 0) {
        // Given up: opened afresh at the next attempt.
        reopen_ = true;
        Close();
    }
    if (!pvt_autodetect_on() && attempts_ % 4 == 0)
        cdp_alert(kAlertNoReceiver);
    return false;
}
