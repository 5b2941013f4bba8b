// The binary receiver interface: the poll with its packet dispatch, position and satellite
// reports, the no-fix watchdog, the battery and automatic power states, the silence check, and
// the card's connection with the receiver backup in NAND region 25.

#include "PVT/PVT_Interface.h"
#include "PVT/pvt_pkt.h"

#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "WCE/wce.h"

#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "ce/serial.h"
#include "ce/time.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rounded slightly above the true value, as is the half below, so a longitude of exactly pi as a
// double still passes the range test in sound_position.
constexpr double kInterfaceMorvexPi = 3.1415926535898;
constexpr double kInterfaceMorvexHalfPi = 1.5707963267949;
// Stands for "no estimate" in the error fields. It is finite, so it passes an isfinite test and
// has to be recognised by its size.
constexpr float kMissing = 1e25f;
constexpr double kDegToRad = 0.017453292519943334;

// Packets
constexpr std::uint8_t kPktDateTime = 14; // both ways: the 8-byte date and time
constexpr std::uint8_t kPktPosition = 17; // both ways: f64 latitude, f64 longitude
constexpr std::uint8_t kPktRecords = 27;  // from the receiver: u16 number of records
constexpr std::uint8_t kPktAlmanac = 31;  // from the receiver: one almanac record
constexpr std::uint8_t kPktEnd = 12;      // from the receiver: end of the records
constexpr std::uint8_t kPktBaud = 48;     // to the receiver: u32 baud rate
constexpr std::uint8_t kPktBaudOk = 49;   // from the receiver, sent back: the rate agreed
constexpr std::uint8_t kPktAlmanacOut = 80;
constexpr std::uint8_t kPktBattery = 167;
constexpr std::uint8_t kPktAutoOff = 169;
constexpr std::uint8_t kPktAutoOn = 171;

// Commands
constexpr std::uint8_t kCmdAlmanac = 1;
constexpr std::uint8_t kCmdPosition = 2;
constexpr std::uint8_t kCmdDateTime = 5;
constexpr std::uint8_t kInterfaceMorvexCmdReportsOn = 49;
constexpr std::uint8_t kInterfaceMorvexCmdReportsOff = 50;
constexpr std::uint8_t kInterfaceMorvexCmdLinkCheck = 58;
constexpr std::uint8_t kCmdAutoOffOn = 139;
constexpr std::uint8_t kCmdAutoOffOff = 140;
constexpr std::uint8_t kCmdAutoOffAsk = 142;
constexpr std::uint8_t kCmdAutoOnOn = 143;
constexpr std::uint8_t kCmdAutoOnOff = 144;
constexpr std::uint8_t kCmdAutoOnAsk = 145;

constexpr std::uint32_t kFastBaud = 38400;
constexpr int kLinkCheckRounds = 8;
// Both kinds of report have to be older than this before the link counts as silent; one of them
// still arriving is enough to hold the check off.
constexpr std::uint32_t kSilenceMs = 10000;
constexpr std::uint32_t kBackupEveryMs = 300000;
constexpr std::uint32_t kBatteryFreshMs = 30000;
constexpr std::uint32_t kPowerAskMs = 30000;
// Ten minutes. The states are asked for again after 30 s, so many unanswered questions fit in
// before a getter gives the state up.
constexpr std::uint32_t kPowerFreshMs = 600000;
// Counted in reports, not in time: this many reports in a row without a fix still show the last
// fix.
constexpr std::uint16_t kNoFixHold = 10;
constexpr std::uint32_t kResetAgeS = 172800;     // two days
constexpr std::uint32_t kRestoreAgeS = 12096000; // 140 days
constexpr std::uint8_t kResetPulseMs = 10;

// Region 25: the receiver backup.
constexpr std::uint8_t kBackupRegion = 25;
// Layout of the region: the position fills bytes 0 to 15, the time 16 to 23, and the almanac 512
// to 1983 (32 records of 46 bytes). Backup writes and Restore reads with these same offsets.
constexpr std::uint32_t kPosAt = 0;
constexpr std::uint32_t kTimeAt = 16;
constexpr std::uint32_t kAlmanacAt = 512;
constexpr std::size_t kAlmanacSize = 46;
constexpr std::size_t kAlmanacRecords = 32;

// Heights of the geoid above the ellipsoid, metres: latitudes -90 to 90, longitudes -180 to 170,
// in steps of 10 degrees.
constexpr std::int8_t kGeoid[19][36] = {
    {-30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30,
     -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30},
    {-53, -54, -55, -52, -48, -42, -38, -38, -29, -26, -26, -24, -23, -21, -19, -16, -12, -8,
     -4,  -1,  1,   4,   4,   6,   5,   4,   2,   -6,  -15, -24, -33, -40, -48, -50, -53, -52},
    {-61, -60, -61, -55, -49, -44, -38, -31, -25, -16, -6, 1,   4,   5,   4,   2,   6,   12,
     16,  16,  17,  21,  20,  26,  26,  22,  16,  10,  -1, -16, -29, -36, -46, -55, -54, -59},
    {-45, -43, -37, -32, -30, -26, -23, -22, -16, -10, -2, 10,  20,  20,  21,  24,  22,  17,
     16,  19,  25,  30,  35,  35,  33,  30,  27,  10,  -2, -14, -23, -30, -33, -29, -35, -43},
    {-15, -18, -18, -16, -17, -15, -10, -10, -8, -2, 6,  14,  13,  3,   3,   10,  20,  27,
     25,  26,  34,  39,  45,  45,  38,  39,  28, 13, -1, -15, -22, -22, -18, -15, -14, -10},
    {21, 6,  1,  -7, -12, -12, -12, -10, -7, -1, 8,   23,  15,  -2,  -6,  6,  21, 24,
     18, 26, 31, 33, 39,  41,  30,  24,  13, -2, -20, -32, -33, -27, -14, -2, 5,  20},
    {46, 22, 5,  -2, -8, -13, -10, -7, -4, 1,   9,   32,  16,  4,   -8, 4,  12, 15,
     22, 27, 34, 29, 14, 15,  15,  7,  -9, -25, -37, -39, -23, -14, 15, 33, 34, 45},
    {51, 27, 10, 0, -9, -11, -5,  -2,  -3,  -1,  9,   35,  20, -5, -6, -5, 0,  13,
     17, 23, 21, 8, -9, -10, -11, -20, -40, -47, -45, -25, 5,  23, 45, 58, 57, 63},
    {36, 22, 11, 6,   -1,  -8,  -10, -8,  -11, -9,  1,   32, 4,  -18, -13, -9, 4,  14,
     12, 13, -2, -14, -25, -32, -38, -60, -75, -63, -26, 0,  35, 52,  68,  76, 64, 52},
    {22, 16, 17,  13, 1,   -12, -23, -20, -14,  -3,  14, 10, -15, -27, -18, 3,  12, 20,
     18, 12, -13, -9, -28, -49, -62, -89, -102, -63, -9, 33, 58,  73,  74,  63, 50, 32},
    {13, 12, 11, 2,  -11, -28, -38, -29, -10, 3,   1,   -11, -41, -42, -16, 3,  17, 33,
     22, 23, 2,  -3, -7,  -36, -59, -90, -95, -63, -24, 12,  53,  60,  58,  46, 36, 26},
    {5,  10, 7,  -7, -23, -39, -47, -34, -9,  -10, -20, -45, -48, -32, -9, 17, 25, 31,
     31, 26, 15, 6,  1,   -29, -44, -61, -67, -59, -36, -11, 21,  39,  49, 39, 22, 10},
    {-7, -5, -8, -15, -28, -40, -42, -29, -22, -26, -32, -51, -40, -17, 17, 31, 34, 44,
     36, 28, 29, 17,  12,  -20, -15, -40, -33, -34, -34, -28, 7,   29,  43, 20, 4,  -6},
    {-12, -10, -13, -20, -31, -34, -21, -16, -26, -34, -33, -35, -26, 2,  33, 59, 52, 51,
     52,  48,  35,  40,  33,  -9,  -28, -39, -48, -59, -50, -28, 3,   23, 37, 18, -1, -11},
    {-8, 8,  8,  1,  -11, -19, -16, -18, -22, -35, -40, -26, -12, 24, 45, 63, 62, 59,
     47, 48, 42, 28, 12,  -10, -19, -33, -43, -42, -43, -29, -2,  17, 23, 22, 6,  2},
    {2,  9,  17, 10, 13, 1, -14, -30, -39, -46, -42, -21, 6,   29, 49, 65, 60, 57,
     47, 41, 21, 18, 14, 7, -3,  -22, -29, -32, -32, -26, -15, -2, 13, 17, 19, 6},
    {2,  2,  1,  -1, -3, -7, -14, -24, -27, -25, -19, 3,   24,  37, 47, 60, 61, 58,
     51, 43, 29, 20, 12, 5,  -2,  -10, -14, -12, -10, -14, -12, -6, -2, 3,  6,  4},
    {3,  1,  -2, -3, -3, -3, -1, 3, 1, 5, 9,  11, 19, 27, 31, 34, 33, 34,
     33, 34, 28, 23, 17, 13, 9,  4, 4, 1, -2, -2, 0,  2,  3,  2,  1,  1},
    {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
     13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
};

// A tick count that is never 0, which marks "none" in the report ticks.
std::uint32_t now_tick() {
    // Replacing 0 by 1 shifts one tick value by a millisecond, while a real 0 would make a report
    // look as if it had not come.
    const std::uint32_t t = GetTickCount();
    return t != 0 ? t : 1;
}

bool command(PVT_InterfaceSerial &link, std::uint8_t cmd, bool wait = true) {
    return pvt_pkt_command(link, cmd, wait);
}

// The stored date and time of a backup: u8 month, u8 day, u16 year, u16 hour, u8 minute, u8
// second. False when it is not a valid one; otherwise its program time.
bool backup_time(const std::uint8_t *b, utl_time *out) {
    const utl_date date{b[0], b[1], utl_le_u16(b + 2)};
    const std::uint16_t hour = utl_le_u16(b + 4);
    const std::uint8_t minute = b[6], second = b[7];
    // The fields are checked before the conversion, but the day only against 31, so a date such as
    // 31 February is left for utl_cnvt_run to judge.
    if (date.year < 1990 || date.year > 2125 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    // The conversion gives the start of the day and the clock time is added in seconds: 13:05:09
    // adds (13 * 60 + 5) * 60 + 9 = 47109. The output stays untouched when the result is false.
    utl_time day = 0;
    if (!utl_cnvt_run(UTL_CNVT_DATE, &day, &date, UTL_TO_INTERNAL))
        return false;
    *out = day + (hour * 60u + minute) * 60u + second;
    return true;
}

// How many seconds the device clock is past t; 0 when it is not, or cannot be read.
std::uint32_t age_of(utl_time t) {
    utl_time now = 0;
    // The test for now <= t also keeps the unsigned subtraction from wrapping to a huge age. An
    // unreadable clock therefore makes a backup count as fresh, not as expired.
    if (dbm_get_time(&now) == 0 || now == UTL_TIME_MISSING || now <= t)
        return 0;
    return now - t;
}

// A position that the receiver can be given, and that the backup keeps.
bool sound_position(double lat, double lon) {
    // Both angles are in radians. The finite test comes first and turns away NaN and infinity from
    // packets and from the stored region alike.
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= kInterfaceMorvexHalfPi &&
           std::fabs(lon) <= kInterfaceMorvexPi;
}

// Flash reads as 0xFF after an erase, and Backup fills the slots of records it did not get with
// the same value, so one test finds both.
bool erased(const std::uint8_t *b, std::size_t n) {
    return std::all_of(b, b + n, [](std::uint8_t v) { return v == 0xFF; });
}

// The card's handle held for one call on the card: a release meanwhile does not close it
// under the call, and a card let go before makes the call fail.
class CardUse {
public:
    // Three states follow from this: null for a port that is not the card (nothing to hold, yet
    // the object tests true), a held handle, or INVALID_HANDLE_VALUE when the card is not open.
    explicit CardUse(bool card) : h_(card ? wce_card_hold() : nullptr) {}
    ~CardUse() {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            wce_card_unhold(h_);
    }
    // A copy would give the same hold back twice.
    CardUse(const CardUse &) = delete;
    CardUse &operator=(const CardUse &) = delete;
    // False only for the card when it is not open.
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return h_; }

private:
    HANDLE h_;
};

} // namespace

// Holds the object's critical section for a scope. It guards the published and working records,
// the satellite list, the ticks and the flags. The methods here copy what they need under it and
// let go before they send to or read from the receiver, so a getter does not wait for a slow port.
// Keep it that way when adding code.
class PVT_InterfaceWithMorvex::Lock {
public:
    explicit Lock(PVT_InterfaceWithMorvex &i) : cs_(&i.lock_) { tsk_crit_enter(cs_, 1); }
    ~Lock() { tsk_crit_leave(cs_, 1); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    CRITICAL_SECTION *cs_;
};

PVT_InterfaceWithMorvex::PVT_InterfaceWithMorvex(std::uint8_t port, std::uint32_t baud)
    : PVT_InterfaceSerial(port, baud), requested_baud_(baud != 0 ? baud : 9600) {
    InitializeCriticalSection(&lock_);
    // False for the card, whose handle comes from the card module and whose Close switches the
    // receiver off instead of closing a port.
    reopen_ = port != PVT_PORT_CARD;
    pub_.fix = work_.fix = PVT_FIX_NONE;
    pub_.epe = pub_.eph = pub_.epv = kMissing;
    work_.epe = work_.eph = work_.epv = kMissing;
    // The class is named because a virtual call in a constructor would not reach a derived class
    // anyway. It has to follow InitializeCriticalSection, since ResetLink takes the lock.
    PVT_InterfaceWithMorvex::ResetLink();
}

PVT_InterfaceWithMorvex::~PVT_InterfaceWithMorvex() {
    // Close may still send a backup and power states and takes the lock while doing so, so the
    // critical section is deleted last.
    PVT_InterfaceWithMorvex::Close();
    DropLink();
    DeleteCriticalSection(&lock_);
}

// ---------------------------------------------------------------------------------------------
// The link

HANDLE PVT_InterfaceWithMorvex::GetHandle() {
    if (port() == PVT_PORT_CARD && !reopen_)
        return wce_get_card_handle();
    return PVT_InterfaceSerial::GetHandle();
}

bool PVT_InterfaceWithMorvex::IsOpen() {
    // An open port is not enough: the receiver must also have identified itself. After DropLink
    // this is false even while the port stays open, which makes Poll give up and Backup do
    // nothing.
    return caps_up_ && PVT_InterfaceSerial::IsOpen();
}

bool PVT_InterfaceWithMorvex::HasCapabilities() {
    return caps_up_;
}

void PVT_InterfaceWithMorvex::SetCapabilities(bool up) {
    Lock lk(*this);
    caps_up_ = up;
}

bool PVT_InterfaceWithMorvex::Configure() {
    const CardUse card(Card());
    // The hold lasts for the whole base call, so a card released by another thread meanwhile keeps
    // its handle valid until the settings are made.
    return card && PVT_InterfaceSerial::Configure();
}

bool PVT_InterfaceWithMorvex::ReadPort(std::uint8_t *buffer, std::uint32_t capacity,
                                       std::uint32_t *got) {
    bool ok = false;
    {
        // The inner block ends the hold before DropLink runs, so the card's handle is not kept
        // while waiting for the lock.
        const CardUse card(Card());
        ok = card && PVT_InterfaceSerial::ReadPort(buffer, capacity, got);
    }
    if (!ok) {
        *got = 0;
        DropLink(); // before the serial base closes the port
    }
    return ok;
}

bool PVT_InterfaceWithMorvex::Read(std::uint8_t *buffer, std::uint32_t n) {
    if (PVT_InterfaceSerial::Read(buffer, n))
        return true;
    // A failed read takes the capabilities down, so the next IsOpen is false and the receiver has
    // to be identified again.
    DropLink();
    return false;
}

bool PVT_InterfaceWithMorvex::Write(const std::uint8_t *data, std::uint32_t n) {
    bool ok = false;
    {
        const CardUse card(Card());
        ok = card && PVT_InterfaceSerial::Write(data, n);
    }
    if (!ok)
        DropLink();
    return ok;
}

bool PVT_InterfaceWithMorvex::CardControl(std::uint32_t code, std::uint8_t value) {
    // Without a card the request fails at once. RestartReceiver relies on this result and then
    // ends without a reset or a power-up.
    if (!Card())
        return false;
    const CardUse card(true);
    if (!card)
        return false;
    DWORD got = 0;
    return DeviceIoControl(card.handle(), code, &value, 1, nullptr, 0, &got, nullptr) != 0;
}

bool PVT_InterfaceWithMorvex::OpenPort() {
    return PVT_InterfaceSerial::OpenDevice();
}

std::uint8_t PVT_InterfaceWithMorvex::GetLinkStatus(bool probe) {
    // Answers 2 for a usable link and 0 for none. Without probe nothing is opened.
    if (!probe && !PVT_InterfaceSerial::IsOpen())
        return 0;
    if (IsOpen())
        return 2;
    if (probe && Open())
        return 2;
    // Last resort: the receiver has not identified itself, but a port that still returns its
    // settings counts as present. Poll uses this to tell a quiet receiver from a lost port.
    const CardUse card(Card());
    DCB dcb{};
    return card && GetCommState(GetHandle(), &dcb) ? 2 : 0;
}

bool PVT_InterfaceWithMorvex::InputWaiting() {
    // The card's wait is short and its stream belongs to the card's driver: it runs its course.
    if (port() == PVT_PORT_CARD && !reopen_)
        return false;
    // A receiver on a serial port that talks again (switched back on) ends the wait: its
    // reports arrive unasked. The port is not opened here: opening it is the connection's own
    // step (and a Bluetooth port is given up on purpose between attempts).
    if (!PVT_InterfaceSerial::IsOpen())
        return false;
    return PortWaiting();
}

void PVT_InterfaceWithMorvex::ResetLink() {
    Lock lk(*this);
    // A backup tick of 0 makes the next backup due as soon as the device has run for five minutes,
    // provided there is a fix.
    backup_tick_ = 0;
    initial_pos_ = false;
    no_fix_count_ = 0;
    restore_failed_ = false;
    week_offset_ = 0;
    stay_at_requested_ = false;
    restart_counter_ = 0;
    pvt_tick_ = 0;
    sat_tick_ = 0;
}

void PVT_InterfaceWithMorvex::ClearReportTicks() {
    Lock lk(*this);
    // With the ticks at 0 the silence check rests until both kinds of report have come, and the
    // next position report is published without a fix.
    pvt_tick_ = sat_tick_ = 0;
}

void PVT_InterfaceWithMorvex::PublishNoFixLocked() {
    // The caller must hold the lock. Position and altitude come from the working record, so the
    // last known place stays on show while fix, speed and error estimates are withdrawn.
    pub_.fix = PVT_FIX_NONE;
    pub_.alt = work_.alt;
    pub_.lat = work_.lat;
    pub_.lon = work_.lon;
    pub_.track = 0;
    pub_.epe = pub_.eph = pub_.epv = kMissing;
    pub_.east = pub_.north = 0;
}

void PVT_InterfaceWithMorvex::PublishNoFix() {
    Lock lk(*this);
    PublishNoFixLocked();
}

void PVT_InterfaceWithMorvex::EmptySatellites() {
    Lock lk(*this);
    sats_.clear();
}

void PVT_InterfaceWithMorvex::DropLink() {
    Lock lk(*this);
    // Satellites and fix go together with the capabilities, so no getter reports a fix from a link
    // that is down.
    caps_up_ = false;
    PublishNoFixLocked();
    sats_.clear();
}

// ---------------------------------------------------------------------------------------------
// The poll

void PVT_InterfaceWithMorvex::AskPowerStates() {
    const std::uint32_t now = now_tick();
    std::uint32_t on_tick, off_tick;
    {
        Lock lk(*this);
        on_tick = auto_on_tick_;
        off_tick = auto_off_tick_;
    }
    // A tick of 0 looks very old, so a state not yet reported is asked for at each poll once the
    // device has run for 30 s.
    if (now - on_tick > kPowerAskMs)
        command(*this, kCmdAutoOnAsk);
    if (now - off_tick > kPowerAskMs)
        command(*this, kCmdAutoOffAsk);
    std::uint8_t send_off = 0, send_on = 0;
    {
        Lock lk(*this);
        // A wish is sent only after the receiver has reported this state at least once. The
        // reported value is set to the wish right away, so the command is not repeated at each
        // poll; if the receiver later reports something else, the two differ again and the command
        // goes out again.
        if (auto_off_requested_ != auto_off_reported_ && auto_off_tick_ != 0) {
            auto_off_reported_ = auto_off_requested_;
            send_off = auto_off_requested_ ? kCmdAutoOffOn : kCmdAutoOffOff;
        }
        if (auto_on_requested_ != auto_on_reported_ && auto_on_tick_ != 0) {
            auto_on_reported_ = auto_on_requested_;
            send_on = auto_on_requested_ ? kCmdAutoOnOn : kCmdAutoOnOff;
        }
    }
    if (send_off)
        command(*this, send_off);
    if (send_on)
        command(*this, send_on);
}

bool PVT_InterfaceWithMorvex::ReceiveForPoll(pvt_pkt_rec *pkt) {
    if (pvt_pkt_receive(*this, pkt))
        return true;
    // The second try is made only while the port still answers; on a lost port it would just wait
    // again for nothing.
    return GetLinkStatus(false) == 2 && pvt_pkt_receive(*this, pkt);
}

// True means a packet was handled or passed over, not that a new position is there. False means
// the link is down or nothing came in time. One call serves at most one report.
bool PVT_InterfaceWithMorvex::Poll(std::uint32_t wait) {
    // Acknowledgements and packets of no interest are passed over, a bounded number of them.
    for (int frame = 0; frame < kMaxFramesPerPoll; ++frame) {
        bool send_pos = false;
        pvt_pkt_rec pos;
        if (IsOpen()) {
            Lock lk(*this);
            // The flag is cleared as the position is copied, so each SetPosition is sent once, and
            // a position out of range is dropped without another try.
            if (initial_pos_) {
                initial_pos_ = false;
                send_pos = true;
                pos.id = kPktPosition;
                pos.data.resize(16);
                utl_le_putf64(pos.data.data(), work_.lat);
                utl_le_putf64(pos.data.data() + 8, work_.lon);
            }
        }
        if (send_pos &&
            sound_position(utl_le_f64(pos.data.data()), utl_le_f64(pos.data.data() + 8)))
            pvt_pkt_send(*this, pos);

        // Silence on both reports for 10 s: no fix, and the receiver is asked whether it is
        // there.
        bool silent = false;
        {
            Lock lk(*this);
            const std::uint32_t now = now_tick();
            // Unsigned differences stay right when the tick count wraps. With the position report
            // at 5000 and the satellites at 9000, the check fires from 19001 on, when the younger
            // one is 10001 ms old.
            if (pvt_tick_ && sat_tick_ && now - pvt_tick_ > kSilenceMs &&
                now - sat_tick_ > kSilenceMs) {
                PublishNoFixLocked();
                sats_.clear();
                // Zero ticks keep the check from firing again at the next poll; it is armed once
                // both reports have come again.
                pvt_tick_ = sat_tick_ = 0;
                silent = true;
            }
        }
        if (silent && !command(*this, kInterfaceMorvexCmdLinkCheck))
            RestartReceiver(false);

        // Tested after the sends above, because a failed write has already taken the link down.
        if (!IsOpen()) {
            PublishNoFix();
            EmptySatellites();
            return false;
        }
        bool battery_seen;
        {
            Lock lk(*this);
            // A receiver that has not sent a battery packet since the link was opened is not asked
            // about its power states.
            battery_seen = battery_tick_ != 0;
        }
        if (battery_seen)
            AskPowerStates();

        // The wait is saved and put back after the receive, so the caller's value holds for this
        // packet and for a backup that falls due here. 0xFFFFFFFF leaves the current wait in
        // force.
        const std::uint32_t read_wait = ReadWait();
        if (wait != 0xFFFFFFFF)
            SetReadWait(wait);
        Backup(false);
        pvt_pkt_rec pkt;
        const bool got = ReceiveForPoll(&pkt);
        SetReadWait(read_wait);
        if (!got) {
            // The port answers but no packet came: the next Open will skip the change to the
            // faster rate.
            if (GetLinkStatus(false) == 2) {
                Lock lk(*this);
                stay_at_requested_ = true;
            }
            return false;
        }
        switch (pkt.id) {
        case PVT_PKT_PVT:
            OnPvtPacket(&pkt);
            return true;
        case PVT_PKT_SATS:
            OnSatellitePacket(&pkt);
            return true;
        case kPktBattery:
            OnBatteryPacket(&pkt);
            return true;
        case kPktAutoOff:
        case kPktAutoOn: {
            if (pkt.data.empty()) {
                CountInput(pvt_input::wrong_size);
                return true;
            }
            // Any non-zero byte is stored as 1, so reported and requested states can be compared
            // directly.
            const std::uint8_t state = pkt.data[0] != 0 ? 1 : 0;
            Lock lk(*this);
            const bool off = pkt.id == kPktAutoOff;
            std::uint32_t &tick = off ? auto_off_tick_ : auto_on_tick_;
            (off ? auto_off_reported_ : auto_on_reported_) = state;
            // The first report also sets the wish, replacing whatever was there, so the receiver
            // is not switched merely because this program started with another value.
            if (tick == 0)
                (off ? auto_off_requested_ : auto_on_requested_) = state;
            tick = now_tick();
            return true;
        }
        case PVT_PKT_COMMAND:
        case kPktBaud:
        case kPktBaudOk:
            return true;
        default:
            break; // acknowledgements and the rest: the next packet
        }
    }
    // The frame limit was used up by packets of no interest. The link works, so this is not a
    // failure.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reports

float PVT_InterfaceWithMorvex::GeoidHeight(double lat, double lon) {
    // The factor is 18 / pi, which turns radians into steps of 10 degrees. Latitude 52 and
    // longitude 13 give y = 14.2 and x = 19.3: row 14, column 19, with fractions 0.2 and 0.3.
    const float y = (static_cast<float>(lat) + 1.5707964f) * 5.729578f;
    const float x = (static_cast<float>(lon) + 3.1415927f) * 5.729578f;
    if (!std::isfinite(x) || !std::isfinite(y))
        return 0;
    int r = static_cast<int>(std::max(y, 0.0f));
    // Row 17 is the last one with a neighbour above it. At the north pole y is 18, so the row
    // stays 17 and the fraction becomes 1, which yields row 18 exactly.
    r = std::min(r, 17);
    const float fy = y - static_cast<float>(r);
    const float tx = std::trunc(std::max(x, 0.0f));
    // Columns wrap round the globe: longitude 180 gives 36 and so column 0, and between 170 and
    // 180 the right-hand neighbour is column 0.
    const int c = static_cast<int>(tx) % 36;
    const int c2 = (c + 1) % 36;
    const float fx = x - tx;
    // First along the latitude in both columns, then between them. For the example, 48 to 41 gives
    // 46.6 and 42 to 21 gives 37.8; three tenths of the way across that is about 44 m.
    const float a = kGeoid[r][c] + (kGeoid[r + 1][c] - kGeoid[r][c]) * fy;
    const float b = kGeoid[r][c2] + (kGeoid[r + 1][c2] - kGeoid[r][c2]) * fy;
    return a + (b - a) * fx;
}

void PVT_InterfaceWithMorvex::OnPvtPacket(pvt_pkt_rec *pkt) {
    // The last field read ends at byte 64. A longer packet is accepted and its rest ignored.
    if (pkt->data.size() < 64) {
        CountInput(pvt_input::wrong_size);
        return;
    }
    const std::uint8_t *d = pkt->data.data();
    pvt_rec in{};
    in.alt = utl_le_f32(d);
    in.epe = utl_le_f32(d + 4);
    in.eph = utl_le_f32(d + 8);
    in.epv = utl_le_f32(d + 12);
    in.fix = utl_le_u16(d + 16);
    in.tow = utl_le_f64(d + 18);
    in.lat = utl_le_f64(d + 26);
    in.lon = utl_le_f64(d + 34);
    in.east = utl_le_f32(d + 42);
    in.north = utl_le_f32(d + 46);
    in.up = utl_le_f32(d + 50);
    in.msl_hght = utl_le_f32(d + 54);
    in.leap_scnds = static_cast<std::int16_t>(utl_le_u16(d + 58));
    in.wn_days = utl_le_u32(d + 60);
    // A report that would put nonsense on the screen (or index out of the geoid table) is
    // dropped whole.
    const bool finite = std::isfinite(in.alt) && std::isfinite(in.epe) && std::isfinite(in.eph) &&
                        std::isfinite(in.epv) && std::isfinite(in.tow) && std::isfinite(in.east) &&
                        std::isfinite(in.north) && std::isfinite(in.up);
    if (in.fix > 5 || !finite || !sound_position(in.lat, in.lon)) {
        CountInput(pvt_input::bad_value);
        return;
    }
    // A fix with a speed, an altitude or a jump no road vehicle's receiver reports: it would
    // throw the car across the globe.
    if (in.fix >= 2 && (!pvt_sound_speed(std::hypot(in.east, in.north)) ||
                        !pvt_sound_speed(in.up) || !pvt_sound_altitude(in.alt) ||
                        !jumps_.take(in.lat, in.lon, in.wn_days * 86400.0 + in.tow))) {
        // The tests run left to right, so the jump filter is fed only with fixes whose speed and
        // altitude have passed; a report refused here changes nothing in the published record.
        CountInput(pvt_input::bad_value);
        return;
    }

    Lock lk(*this);
    const std::uint16_t old_fix = pub_.fix;
    // The outgoing record is kept while it still has a fix. PublishNoFixLocked takes its position
    // from there once the fix is lost.
    if (old_fix >= 2)
        work_ = pub_;
    const double prev_lat = pub_.lat, prev_lon = pub_.lon;
    const float track = pub_.track;
    const std::uint32_t working_days = work_.wn_days;
    pub_ = in;
    pub_.track = track;
    // Fix values 2 to 5 from the receiver are published as 3 to 6; 0 and 1 stay and count as no
    // fix.
    if (pub_.fix > 1)
        ++pub_.fix;
    // From height above the ellipsoid to height above the geoid: 100 m with a geoid height of 44 m
    // gives 56 m.
    pub_.alt -= GeoidHeight(in.lat, in.lon);
    // Below a speed of 0.1 the direction of the velocity is mostly noise, so the former track is
    // kept. With east as the first argument the angle is 0 to the north and grows clockwise.
    if (pub_.east * pub_.east + pub_.north * pub_.north > 0.01f)
        pub_.track = std::atan2(pub_.east, pub_.north);
    if (pub_.fix < 2) {
        PublishNoFixLocked();
        // A short loss is bridged: for up to ten reports in a row the old fix and track are put
        // back over the no-fix record, while the speed stays 0 and the error estimates stay
        // missing. The next report without a fix shows the loss.
        if (no_fix_count_ < kNoFixHold) {
            pub_.fix = work_.fix;
            pub_.track = work_.track;
            ++no_fix_count_;
        }
    } else {
        no_fix_count_ = 0;
    }
    // A receiver whose week does not move on at the end of the week.
    const std::int64_t days = static_cast<std::int64_t>(in.wn_days) + week_offset_;
    // The limit is nine tenths of a week of 604800 s. When the time falls from 604799 to 0 while
    // the day number stays the same, a week has passed unnoticed and 7 days are added. Once the
    // receiver's own number moves on, the sum no longer matches and the offset goes back to 0.
    if (days == working_days && work_.tow - in.tow > 544320.0) {
        week_offset_ = static_cast<std::int16_t>(week_offset_ + 7);
        work_.tow = in.tow;
    } else if (days != working_days) {
        week_offset_ = 0;
    }
    pub_.wn_days = static_cast<std::uint32_t>(static_cast<std::int64_t>(in.wn_days) + week_offset_);
    // After a time without a fix, a report that repeats exactly the position already shown is not
    // taken as a new fix; the position has to change first.
    if (old_fix == PVT_FIX_NONE && pub_.lat == prev_lat && pub_.lon == prev_lon)
        pub_.fix = PVT_FIX_NONE;
    if (pvt_tick_ == 0)
        pub_.fix = PVT_FIX_NONE; // the first report since the link came up
    // Set last, because the test just above needs to see whether this is the first report.
    pvt_tick_ = now_tick();
}

void PVT_InterfaceWithMorvex::OnSatellitePacket(pvt_pkt_rec *pkt) {
    constexpr std::size_t kRecord = 7;
    // An empty packet passes: it means no satellites, empties the list and still counts as a sign
    // of life.
    if (pkt->data.size() % kRecord != 0) {
        CountInput(pvt_input::wrong_size);
        return;
    }
    pvt_sat_list list;
    int strong = 0;
    for (std::size_t at = 0; at + kRecord <= pkt->data.size(); at += kRecord) {
        const std::uint8_t *d = pkt->data.data() + at;
        pvt_sat_rec s{};
        s.svid = d[0];
        s.snr = utl_le_u16(d + 1);
        s.elevation = static_cast<float>(d[3] * kDegToRad);
        // Both angles arrive in whole degrees and are kept in radians.
        s.azimuth = static_cast<float>(utl_le_u16(d + 4) * kDegToRad);
        s.status = d[6];
        // The signal value is read as signed here, so raw values from 32768 up are negative and do
        // not count as strong.
        if ((s.status & 1) && static_cast<std::int16_t>(s.snr) > 2200)
            ++strong;
        list.push_back(s);
    }
    // Stable, so entries with the same number keep the order in which the receiver sent them.
    std::stable_sort(list.begin(), list.end(),
                     [](const pvt_sat_rec &a, const pvt_sat_rec &b) { return a.svid < b.svid; });
    bool restart = false;
    {
        Lock lk(*this);
        sats_ = std::move(list);
        const std::uint32_t now = now_tick();
        sat_tick_ = now;
        // No fix although the sky is well received: the receiver is restarted.
        if (pub_.fix >= 2 || strong < 5) {
            // A fix or fewer than five strong satellites ends the watch; the time has to run
            // without a break.
            watchdog_tick_ = 0;
        } else if (watchdog_tick_ == 0) {
            watchdog_tick_ = now;
        } else if (now - watchdog_tick_ >= (strong == 5 ? 60000u : 30000u)) {
            // The limit follows the present count: 60 s for exactly five strong satellites, 30 s
            // for more. A watch begun with five therefore ends at once if six are strong after 40
            // s.
            watchdog_tick_ = 0;
            restart = true;
        }
    }
    // Done after the lock is released, since a restart talks to the card's driver and takes the
    // lock itself.
    if (restart)
        RestartReceiver(true);
}

void PVT_InterfaceWithMorvex::OnBatteryPacket(pvt_pkt_rec *pkt) {
    if (pkt->data.size() != 4) {
        CountInput(pvt_input::wrong_size);
        return;
    }
    Lock lk(*this);
    // Besides dating the voltage, a tick other than 0 starts the questions about the power states
    // in Poll.
    battery_tick_ = now_tick();
    millivolts_ = utl_le_u16(pkt->data.data());
    charge_state_ = utl_le_u16(pkt->data.data() + 2);
}

// ---------------------------------------------------------------------------------------------
// Getters

bool PVT_InterfaceWithMorvex::GetRecord(pvt_rec *out) {
    Lock lk(*this);
    *out = pub_;
    // True even without a fix; the caller has to look at the fix in the record.
    return true;
}

// A real receiver sets its own heading and speed, so the simulation calls do nothing.
void PVT_InterfaceWithMorvex::SetSimHeading(float, std::uint8_t) {}
void PVT_InterfaceWithMorvex::SetSimSpeed(float) {}

void PVT_InterfaceWithMorvex::SetPosition(utl_pos_rad pos) {
    Lock lk(*this);
    // Both records are set, because a no-fix publication copies the working one over the published
    // one and would otherwise bring the old place back. The next poll on an open link sends the
    // position to the receiver.
    pub_.lat = work_.lat = pos.lat;
    pub_.lon = work_.lon = pos.lon;
    initial_pos_ = true;
}

void PVT_InterfaceWithMorvex::SetAltitude(float alt) {
    Lock lk(*this);
    pub_.alt = work_.alt = alt;
}

std::uint32_t PVT_InterfaceWithMorvex::GetRecordTick() {
    Lock lk(*this);
    return pvt_tick_;
}

bool PVT_InterfaceWithMorvex::GetAltitude(float *out) {
    Lock lk(*this);
    *out = pub_.alt;
    // The value is written in either case; false tells the caller that it is not backed by a fix.
    // The getters below that return the same test behave alike.
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetFix(std::uint16_t *out) {
    Lock lk(*this);
    *out = pub_.fix;
    return true;
}

bool PVT_InterfaceWithMorvex::GetPosition(utl_pos_rad *out) {
    Lock lk(*this);
    utl_pos_rad p{pub_.lat, pub_.lon};
    if (std::isfinite(p.lat) && std::isfinite(p.lon)) {
        // A latitude past a pole is folded back and the longitude turned by half a circle: 100
        // degrees north, 10 east becomes 80 north, 190 east.
        if (p.lat > kInterfaceMorvexHalfPi) {
            p.lat = kInterfaceMorvexPi - p.lat;
            p.lon += kInterfaceMorvexPi;
        } else if (p.lat < -kInterfaceMorvexHalfPi) {
            p.lat = -kInterfaceMorvexPi - p.lat;
            p.lon += kInterfaceMorvexPi;
        }
        // Brings the longitude into -pi to pi, so 190 degrees becomes -170.
        p.lon = std::remainder(p.lon, 2 * kInterfaceMorvexPi);
    }
    *out = p;
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetTimeOfWeek(double *out) {
    Lock lk(*this);
    *out = pub_.tow - pub_.leap_scnds;
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetTrack(float *out) {
    Lock lk(*this);
    *out = pub_.track;
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetSpeed(float *out) {
    Lock lk(*this);
    *out = std::sqrt(pub_.east * pub_.east + pub_.north * pub_.north);
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetUpVelocity(float *out) {
    Lock lk(*this);
    *out = pub_.up;
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetErrorEstimates(float *epe, float *eph, float *epv) {
    Lock lk(*this);
    *epe = pub_.epe;
    *eph = pub_.eph;
    *epv = pub_.epv;
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetLeapAndWeekDays(std::int32_t *leap, std::uint32_t *wn_days) {
    Lock lk(*this);
    *leap = pub_.leap_scnds;
    *wn_days = pub_.wn_days;
    return pub_.fix >= 2;
}

bool PVT_InterfaceWithMorvex::GetSatellites(pvt_sat_list *out) {
    Lock lk(*this);
    *out = sats_;
    return !sats_.empty();
}

bool PVT_InterfaceWithMorvex::GetBattery(float *percent, std::uint16_t *charge_state) {
    Lock lk(*this);
    if (battery_tick_ == 0 || now_tick() - battery_tick_ > kBatteryFreshMs)
        return false;
    // The factor is 1 / 650, so the scale is linear from 3450 mV (0 percent) to 4100 mV (100
    // percent); 3775 mV gives 50. Values outside are clamped.
    float p = (static_cast<float>(millivolts_) - 3450.0f) * 0.0015384615f * 100.0f;
    *percent = std::clamp(p, 0.0f, 100.0f);
    *charge_state = charge_state_;
    return true;
}

bool PVT_InterfaceWithMorvex::GetAutoOn(std::uint8_t *out) {
    Lock lk(*this);
    // The wish is returned, not the last report, so a change made through SetAutoOn is seen at
    // once.
    if (auto_on_tick_ != 0 && now_tick() - auto_on_tick_ < kPowerFreshMs) {
        *out = auto_on_requested_;
        return true;
    }
    // Forgetting the tick makes the state unknown again: no command is sent for it in Poll until
    // the receiver reports, and that report then sets the wish anew.
    auto_on_tick_ = 0;
    return false;
}

bool PVT_InterfaceWithMorvex::GetAutoOff(std::uint8_t *out) {
    Lock lk(*this);
    if (auto_off_tick_ != 0 && now_tick() - auto_off_tick_ < kPowerFreshMs) {
        *out = auto_off_requested_;
        return true;
    }
    auto_off_tick_ = 0;
    return false;
}

bool PVT_InterfaceWithMorvex::SetAutoOn(std::uint8_t on) {
    Lock lk(*this);
    // Only noted here; a later poll or Close sends the command. Pass 0 or 1: reports are stored as
    // one of these, and another value would differ from them after each report.
    auto_on_requested_ = on;
    return true;
}

bool PVT_InterfaceWithMorvex::SetAutoOff(std::uint8_t on) {
    Lock lk(*this);
    auto_off_requested_ = on;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The card: power, restarts, the connection and the backup

bool PVT_InterfaceWithMorvex::SetReceiverPower(bool on) {
    if (on) {
        // The port goes back to the requested rate before the receiver is switched on, which
        // undoes an earlier change to the faster one. The result of Configure is not part of the
        // answer.
        SetBaud(requested_baud_);
        Configure();
    }
    return CardControl(IOCTL_CARD_GPS_MODE, on ? 1 : 0);
}

bool PVT_InterfaceWithMorvex::RestartReceiver(bool force) {
    {
        Lock lk(*this);
        week_offset_ = 0;
        if (++restart_counter_ > 5) {
            restart_counter_ = 0;
            force = true; // every sixth restart resets the receiver
        }
    }
    bool ok = SetReceiverPower(false);
    if (force) {
        // The reset stands before "&& ok" so that it is tried even when switching off failed.
        ok = CardControl(IOCTL_CARD_GPS_RESET, kResetPulseMs) && ok;
        // After a reset the receiver's state is gone, so the counters, the report ticks and the
        // marks left by earlier attempts are cleared as well.
        if (ok)
            ResetLink();
    }
    return ok && SetReceiverPower(true);
}

bool PVT_InterfaceWithMorvex::Identify() {
    pvt_pkt_caps caps;
    const bool ok = pvt_pkt_identify(*this, &caps);
    // An answer with an empty list counts as no identification, and a failure also takes earlier
    // capabilities down.
    SetCapabilities(ok && !caps.entries.empty());
    return ok && HasCapabilities();
}

// The receiver is asked to go to 38400 baud; the link is then checked, and falls back to the
// requested rate when the check fails.
bool PVT_InterfaceWithMorvex::SpeedUp() {
    pvt_pkt_rec rate{kPktBaud, std::vector<std::uint8_t>(4)};
    utl_le_put32(rate.data.data(), kFastBaud);
    if (pvt_pkt_send(*this, rate)) {
        pvt_pkt_rec agreed;
        // The agreed packet is sent back at the old rate and the port changes only afterwards; the
        // other way round the receiver could not read the confirmation.
        if (pvt_pkt_receive(*this, &agreed) && agreed.id == kPktBaudOk &&
            pvt_pkt_send(*this, agreed)) {
            SetBaud(kFastBaud);
            Configure();
        }
    }
    // Sent without waiting, because the acknowledgement is counted in the loop below.
    bool ok = command(*this, kInterfaceMorvexCmdLinkCheck, false);
    int n = 1;
    for (int round = 0; ok && round < kLinkCheckRounds; ++round) {
        pvt_pkt_rec pkt;
        if (!pvt_pkt_receive(*this, &pkt)) {
            ok = false;
        } else if (pkt.id == PVT_PKT_ACK) {
            // Two exchanges are needed. The first acknowledgement finds n at 1 and sends a second
            // check; the next one finds n at 2 and succeeds. A link check coming from the receiver
            // is answered and counts as an exchange too. Any other packet fails the test.
            if (n > 1)
                return true;
            ok = command(*this, kInterfaceMorvexCmdLinkCheck, false);
            ++n;
        } else if (pkt.id == PVT_PKT_COMMAND && !pkt.data.empty() &&
                   pkt.data[0] == kInterfaceMorvexCmdLinkCheck) {
            ok = command(*this, kInterfaceMorvexCmdLinkCheck);
            ++n;
        } else {
            ok = false;
        }
    }
    RestartReceiver(false);
    {
        Lock lk(*this);
        // Set after the restart, because a forced one runs ResetLink, which clears this flag.
        stay_at_requested_ = true;
    }
    SetBaud(requested_baud_);
    Configure();
    return false;
}

bool PVT_InterfaceWithMorvex::Open() {
    {
        Lock lk(*this);
        // States from the last connection may belong to another time or receiver, so they count as
        // unknown until reported again.
        battery_tick_ = auto_off_tick_ = auto_on_tick_ = 0;
    }
    SetBaud(requested_baud_);
    if (!Configure())
        return false;
    if (!PVT_InterfaceSerial::IsOpen())
        return false;

    // A receiver whose stored state is over two days old starts with a reset.
    bool force = false;
    std::uint8_t stamp[8];
    utl_time stored = 0;
    // A missing or unreadable stamp, or a device clock that cannot be read, leaves the start
    // without a reset.
    if (backup_ && wce_nand_read(kBackupRegion, kTimeAt, stamp, sizeof stamp) &&
        backup_time(stamp, &stored) && age_of(stored) > kResetAgeS)
        force = true;
    // The result is not used, since the link check that follows shows whether a receiver answers.
    RestartReceiver(force);

    if (!command(*this, kInterfaceMorvexCmdLinkCheck)) {
        // One more chance with a forced reset before the connection is given up.
        DropLink();
        RestartReceiver(true);
        if (!command(*this, kInterfaceMorvexCmdLinkCheck))
            return false;
    }
    bool stay;
    {
        Lock lk(*this);
        stay = stay_at_requested_;
    }
    if (!stay)
        SpeedUp();
    // Capabilities are taken down first, so IsOpen turns true only through the identification that
    // follows.
    DropLink();
    bool ok = Identify();
    if (!ok) {
        bool was;
        {
            Lock lk(*this);
            was = stay_at_requested_;
            stay_at_requested_ = true;
        }
        RestartReceiver(false);
        // If this attempt used the faster rate, the whole connection is tried again with the flag
        // set; if it had already kept to the requested rate, it ends here.
        if (!was)
            ok = Open();
    } else {
        bool failed;
        {
            Lock lk(*this);
            failed = restore_failed_;
        }
        // A restore that failed last time is left out this time and its mark is cleared. Bad
        // stored data thus costs one attempt and does not block the connections after it.
        if (!failed)
            failed = !Restore();
        else
            failed = false;
        {
            Lock lk(*this);
            restore_failed_ = failed;
        }
        if (failed) {
            ok = false;
        } else {
            // Cleared before the reports are switched on, so the first one is recognised as the
            // first of this connection.
            ClearReportTicks();
            command(*this, kInterfaceMorvexCmdReportsOn);
        }
    }
    {
        Lock lk(*this);
        // The flag holds for one connection attempt, whatever its outcome.
        stay_at_requested_ = false;
    }
    // The setting is written only when the bit is missing, so repeated connections do not store it
    // again.
    if (ok && !(cdp_settings_get_devices() & 1))
        cdp_settings_set_devices(cdp_settings_get_devices() | 1);
    return ok;
}

// True means that the connection can go on, also when there was nothing to restore. False means
// that the receiver stopped answering after it was given the data.
bool PVT_InterfaceWithMorvex::Restore() {
    if (!backup_)
        return true;
    std::uint8_t pos[16], stamp[8];
    std::vector<std::uint8_t> almanac(kAlmanacRecords * kAlmanacSize);
    if (!wce_nand_read(kBackupRegion, kPosAt, pos, sizeof pos) ||
        !wce_nand_read(kBackupRegion, kTimeAt, stamp, sizeof stamp) ||
        !wce_nand_read(kBackupRegion, kAlmanacAt, almanac.data(),
                       static_cast<std::uint32_t>(almanac.size())))
        return true;
    if (erased(pos, sizeof pos))
        return true;
    utl_time stored = 0;
    // An unreadable stamp does not stop the restore, but it brings the next forced reset one
    // restart nearer. A readable stamp older than 140 days does stop it.
    if (!backup_time(stamp, &stored)) {
        CountInput(pvt_input::bad_backup);
        Lock lk(*this);
        ++restart_counter_;
    } else if (age_of(stored) > kRestoreAgeS) {
        return true;
    }
    const double lat = utl_le_f64(pos), lon = utl_le_f64(pos + 8);
    if (!sound_position(lat, lon)) {
        CountInput(pvt_input::bad_backup);
        return true;
    }
    for (std::size_t i = 0; i < kAlmanacRecords; ++i) {
        const std::uint8_t *rec = almanac.data() + i * kAlmanacSize;
        if (erased(rec, kAlmanacSize))
            continue; // never received
        pvt_pkt_rec pkt{kPktAlmanacOut, std::vector<std::uint8_t>(1 + kAlmanacSize)};
        // The slot in the region is the record number sent to the receiver, so skipped slots must
        // not shift the ones after them.
        pkt.data[0] = static_cast<std::uint8_t>(i);
        std::memcpy(pkt.data.data() + 1, rec, kAlmanacSize);
        pvt_pkt_send(*this, pkt);
    }
    // The receiver gets the device's present UTC time, in the layout that backup_time reads; the
    // stored stamp serves only to judge the age.
    SYSTEMTIME st{};
    GetSystemTime(&st);
    pvt_pkt_rec when{kPktDateTime, std::vector<std::uint8_t>(8)};
    when.data[0] = static_cast<std::uint8_t>(st.wMonth);
    when.data[1] = static_cast<std::uint8_t>(st.wDay);
    utl_le_put16(when.data.data() + 2, st.wYear);
    utl_le_put16(when.data.data() + 4, st.wHour);
    when.data[6] = static_cast<std::uint8_t>(st.wMinute);
    when.data[7] = static_cast<std::uint8_t>(st.wSecond);
    pvt_pkt_send(*this, when);
    pvt_pkt_rec answer;
    // One packet is read and dropped, whatever it is, so it is not still waiting when the link is
    // checked below.
    pvt_pkt_receive(*this, &answer);
    pvt_pkt_send(*this, {kPktPosition, std::vector<std::uint8_t>(pos, pos + 16)});
    if (command(*this, kInterfaceMorvexCmdLinkCheck))
        return true;
    RestartReceiver(false);
    return false;
}

void PVT_InterfaceWithMorvex::Backup(bool force) {
    if (!backup_)
        return;
    {
        Lock lk(*this);
        // Counted from the last backup that was written. After a failed one the tick is unchanged,
        // so the next poll tries again. Force passes over this test, but not over those for the
        // link and the fix.
        if (!force && now_tick() - backup_tick_ < kBackupEveryMs)
            return;
    }
    if (!IsOpen())
        return;
    {
        Lock lk(*this);
        if (pub_.fix < 2)
            return;
    }
    // Each packet received and acknowledged; false when it is missing, of another id or of a
    // size that does not fit.
    auto take = [&](std::uint8_t id, std::size_t size, pvt_pkt_rec *pkt) {
        if (!pvt_pkt_receive(*this, pkt) || pkt->id != id)
            return false;
        // Acknowledged before the size is checked, so a packet of the wrong size is confirmed as
        // well. A size of 0 accepts any length.
        pvt_pkt_ack(*this, id);
        if (size != 0 && pkt->data.size() != size) {
            CountInput(pvt_input::wrong_size);
            return false;
        }
        return true;
    };
    std::vector<std::uint8_t> almanac(kAlmanacRecords * kAlmanacSize, 0xFF);
    pvt_pkt_rec pkt, pos, stamp;
    const bool got = [&] {
        // Reports go off first, because take expects the very next packet to be the answer and a
        // report in between would fail the backup.
        command(*this, kInterfaceMorvexCmdReportsOff);
        if (!command(*this, kCmdAlmanac) || !take(kPktRecords, 0, &pkt) || pkt.data.size() < 2)
            return false;
        const std::size_t n = utl_le_u16(pkt.data.data());
        // The buffer and the region have room for 32 records, so a larger number is refused before
        // anything is copied.
        if (n > kAlmanacRecords) {
            CountInput(pvt_input::wrong_size);
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!take(kPktAlmanac, kAlmanacSize, &pkt))
                return false;
            std::memcpy(almanac.data() + i * kAlmanacSize, pkt.data.data(), kAlmanacSize);
        }
        return take(kPktEnd, 0, &pkt) && command(*this, kCmdPosition) &&
               take(kPktPosition, 16, &pos) && command(*this, kCmdDateTime) &&
               take(kPktDateTime, 8, &stamp);
    }();
    utl_time t = 0;
    // Everything is received and checked before the erase, so a broken transfer or a bad value
    // leaves the previous backup in place. The sizes were fixed by take, which makes the reads
    // here fit.
    const bool sound =
        got && sound_position(utl_le_f64(pos.data.data()), utl_le_f64(pos.data.data() + 8)) &&
        backup_time(stamp.data.data(), &t);
    if (got && !sound)
        CountInput(pvt_input::bad_value);
    if (sound && wce_nand_erase(kBackupRegion) &&
        wce_nand_write(kBackupRegion, kPosAt, pos.data.data(), 16) &&
        wce_nand_write(kBackupRegion, kTimeAt, stamp.data.data(), 8) &&
        wce_nand_write(kBackupRegion, kAlmanacAt, almanac.data(),
                       static_cast<std::uint32_t>(almanac.size()))) {
        // Switched on again here and on the failure path below; leaving either out would keep the
        // receiver quiet after a backup.
        command(*this, kInterfaceMorvexCmdReportsOn);
        Lock lk(*this);
        backup_tick_ = now_tick();
        return;
    }
    command(*this, kInterfaceMorvexCmdReportsOn);
}

bool PVT_InterfaceWithMorvex::Close() {
    // First, while the link still works: a backup needs an identified receiver, which is gone once
    // it is switched off.
    Backup(true);
    std::uint8_t send_off = 0, send_on = 0;
    {
        Lock lk(*this);
        // Unlike in AskPowerStates, a difference is sent even if the receiver has not reported
        // this state, as there is no later poll to do it.
        if (auto_off_requested_ != auto_off_reported_) {
            auto_off_reported_ = auto_off_requested_;
            send_off = auto_off_requested_ ? kCmdAutoOffOn : kCmdAutoOffOff;
        }
        if (auto_on_requested_ != auto_on_reported_) {
            auto_on_reported_ = auto_on_requested_;
            send_on = auto_on_requested_ ? kCmdAutoOnOn : kCmdAutoOnOff;
        }
    }
    if (send_off)
        command(*this, send_off);
    if (send_on)
        command(*this, send_on);
    if (!reopen_) {
        // The result tells whether the card could still be configured; switching off is attempted
        // either way, and the card's handle is not closed here.
        const bool ok = Configure();
        SetReceiverPower(false);
        return ok;
    }
    PVT_InterfaceSerial::ClosePort();
    return true;
}
