// The receiver interfaces: the abstract interface that "PVT main" owns one of, the simulator, and
// the interfaces of real receivers.
#pragma once

#include "PVT/pvt.h"
#include "PVT/pvt_nmea.h"
#include "TSK/tsk.h"
#include "ce/kernel.h"

#include <atomic>
#include <cstdint>
#include <string_view>

class PVT_Interface {
public:
    virtual ~PVT_Interface() = default;

    // Reads and decodes input for one step; wait 0xFFFFFFFF keeps the interface's read wait,
    // another value replaces it for this call. True when a record or packet was taken.
    virtual bool Poll(std::uint32_t wait) = 0;
    // The card's GPS mode (card interface only).
    virtual bool SetReceiverPower(bool on);
    // 0 no port, 1 port open without a receiver link, 2 link up; probe: open the link when it is
    // not up.
    virtual std::uint8_t GetLinkStatus(bool probe);
    virtual void ResetLink();
    virtual bool GetRecord(pvt_rec *out) = 0;
    virtual void SetSimHeading(float heading, std::uint8_t follow_route) = 0;
    virtual void SetSimSpeed(float speed) = 0;
    virtual void SetPosition(utl_pos_rad pos) = 0;
    virtual void SetAltitude(float alt) = 0;
    // Tick count of the last record taken; the current tick count makes every poll count as new.
    virtual std::uint32_t GetRecordTick();
    virtual bool GetAltitude(float *out) = 0;
    virtual bool GetFix(std::uint16_t *out) = 0;
    virtual bool GetPosition(utl_pos_rad *out) = 0;
    virtual bool GetTimeOfWeek(double *out) = 0;
    virtual bool GetTrack(float *out) = 0;
    virtual bool GetSpeed(float *out) = 0;
    virtual bool GetUpVelocity(float *out) = 0;
    virtual bool GetErrorEstimates(float *epe, float *eph, float *epv) = 0;
    virtual bool GetLeapAndWeekDays(std::int32_t *leap, std::uint32_t *wn_days) = 0;
    // Copies the satellite list; true when it is not empty.
    virtual bool GetSatellites(pvt_sat_list *out) = 0;
    virtual void SetWaas(bool on);
    virtual bool GetBattery(float *percent, std::uint16_t *charge_state);
    virtual bool GetAutoOn(std::uint8_t *out);
    virtual bool GetAutoOff(std::uint8_t *out);
    virtual bool SetAutoOn(std::uint8_t on);
    virtual bool SetAutoOff(std::uint8_t on);
    // Whether the record's week is the receiver's full week (from a full date) rather than one
    // that may have rolled over.
    virtual bool FullWeek();
    // Called by "PVT main" while it waits before trying a failed link again: true when the
    // receiver has sent something since, so that the wait ends. An interface may also drop a
    // fix that has grown old here.
    virtual bool InputWaiting();
};

// The simulator: once a second it moves from its position along its heading at its speed and
// stamps the record with the device clock. Silent while the port search runs: its getters answer
// false and heading and speed are not taken.
class PVT_InterfaceSim : public PVT_Interface {
public:
    explicit PVT_InterfaceSim(bool silent);
    ~PVT_InterfaceSim() override;

    bool Poll(std::uint32_t wait) override;
    bool GetRecord(pvt_rec *out) override;
    void SetSimHeading(float heading, std::uint8_t follow_route) override;
    void SetSimSpeed(float speed) override;
    void SetPosition(utl_pos_rad pos) override;
    void SetAltitude(float alt) override;
    bool GetAltitude(float *out) override;
    bool GetFix(std::uint16_t *out) override;
    bool GetPosition(utl_pos_rad *out) override;
    bool GetTimeOfWeek(double *out) override;
    bool GetTrack(float *out) override;
    bool GetSpeed(float *out) override;
    bool GetUpVelocity(float *out) override;
    bool GetErrorEstimates(float *epe, float *eph, float *epv) override;
    bool GetLeapAndWeekDays(std::int32_t *leap, std::uint32_t *wn_days) override;
    bool GetSatellites(pvt_sat_list *out) override;
    bool FullWeek() override { return true; }

private:
    class Lock;
    float speed() const;
    void update_fix();

    // Guards the record. A critical section rather than a semaphore: it is never held across a
    // wait, and deleting it cannot be cut short by a stop request, so that the destructor runs
    // to its end also in a task that is being stopped.
    CRITICAL_SECTION lock_{};
    pvt_rec rec_{};
    std::uint8_t follow_route_ = 0;
    std::int64_t last_counter_ = 0;
    std::int64_t frequency_ = 1;
    bool silent_;
};

// The base of the interfaces of real receivers: the serial port, opened by its COM number and
// configured, and a buffered read that gives up after the read wait or as soon as "PVT main" has
// event bit 0x100 or 0x200 pending.
class PVT_InterfaceSerial : public PVT_Interface {
public:
    static constexpr std::uint32_t kDefaultReadWait = 3000;

    // A baud rate of 0 is 9600.
    PVT_InterfaceSerial(std::uint8_t port, std::uint32_t baud);
    ~PVT_InterfaceSerial() override;
    PVT_InterfaceSerial(const PVT_InterfaceSerial &) = delete;
    PVT_InterfaceSerial &operator=(const PVT_InterfaceSerial &) = delete;

    // Opens "COM<port>:" (read and write, not shared) and configures it; a port that cannot be
    // configured is closed again.
    virtual bool Open();
    virtual bool Close();
    virtual bool IsOpen();
    virtual HANDLE GetHandle();
    // The next byte, or -1 when the read failed.
    virtual std::int32_t ReadByte();
    // True only when all n bytes were delivered.
    virtual bool Read(std::uint8_t *buffer, std::uint32_t n);
    // 8 data bits, no parity, one stop bit at the object's rate; DTR and RTS raised; a read
    // returns at once with what has arrived or waits about 1 ms for a byte.
    virtual bool Configure();
    // True only when all n bytes were written.
    virtual bool Write(const std::uint8_t *data, std::uint32_t n);

    // The port, opened again when it was closed, holds bytes not yet read.
    bool InputWaiting() override;

    // Opens "COM<port>:" and configures it, without asking whether a link is up; false leaves
    // the port closed.
    bool OpenDevice();
    // Closes the port handle.
    void ClosePort();

    // From now on every read fails at once (a probe of the port search that is to end); any
    // thread may call it.
    void Cancel() { cancel_ = true; }

    // Puts back the byte that the last read delivered, so that the next read starts with it.
    void UnreadByte();
    std::uint8_t port() const { return port_; }
    std::uint32_t baud() const { return baud_; }
    // The rate of the next Configure; 0 is 9600.
    void SetBaud(std::uint32_t baud) { baud_ = baud != 0 ? baud : 9600; }
    std::uint32_t ReadWait() const { return read_wait_; }
    void SetReadWait(std::uint32_t ms) { read_wait_ = ms; }

    // Bytes read from the port and not yet taken by a read.
    bool Buffered() const { return rx_pos_ < rx_count_; }

    // The input counted so far of one kind.
    std::uint32_t InputCount(pvt_input kind) const;
    void CountInput(pvt_input kind);

protected:
    // One read of what the port has: false when the port failed (it is then closed).
    virtual bool ReadPort(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *got);
    // A read of what has arrived on the open port, kept for the next Read: true when bytes did.
    bool PortWaiting();

private:
    bool Refill();

    std::atomic<HANDLE> handle_;
    std::atomic<bool> cancel_{false};
    std::uint8_t rx_[128] = {};
    std::uint32_t rx_pos_ = 0;
    std::uint32_t rx_count_ = 0;
    std::uint32_t read_wait_ = kDefaultReadWait;
    std::uint8_t port_;
    std::atomic<std::uint32_t> baud_;
    std::atomic<std::uint32_t> counts_[static_cast<int>(pvt_input::count)] = {};
};

// NMEA 0183 on a serial port: it publishes a record once a fix type, a time and a position have
// arrived, dead-reckons through short gaps, publishes fix 1 after 10 s without a usable record
// and keeps the satellites in view.
class PVT_InterfaceNMEA : public PVT_InterfaceSerial {
public:
    static constexpr std::uint32_t kReadWait = 250;

    PVT_InterfaceNMEA(std::uint8_t port, std::uint32_t baud);
    ~PVT_InterfaceNMEA() override;

    bool Open() override;
    bool Poll(std::uint32_t wait) override;
    std::uint8_t GetLinkStatus(bool probe) override;
    bool GetRecord(pvt_rec *out) override;
    void SetSimHeading(float heading, std::uint8_t follow_route) override;
    void SetSimSpeed(float speed) override;
    void SetPosition(utl_pos_rad pos) override;
    void SetAltitude(float alt) override;
    bool GetAltitude(float *out) override;
    bool GetFix(std::uint16_t *out) override;
    bool GetPosition(utl_pos_rad *out) override;
    bool GetTimeOfWeek(double *out) override;
    bool GetTrack(float *out) override;
    bool GetSpeed(float *out) override;
    bool GetUpVelocity(float *out) override;
    bool GetErrorEstimates(float *epe, float *eph, float *epv) override;
    bool GetLeapAndWeekDays(std::int32_t *leap, std::uint32_t *wn_days) override;
    bool GetSatellites(pvt_sat_list *out) override;
    bool FullWeek() override { return true; }
    // The 10 s rules run also while "PVT main" waits to try the link again.
    bool InputWaiting() override;

    // One line as a poll takes it (empty: nothing came; quiet: the line fell silent, not just
    // the poll's time ran out): parsed, counted, published when the working record is complete,
    // and the 10 s rules applied. False when the poll is to end with false.
    bool TakeLine(std::string_view line, bool quiet = true);

private:
    class Lock;
    // The next line from the port; empty when a read failed, a line was dropped, 256 bytes came
    // without a line end or `ms` have passed since `start`.
    std::string_view ReadLine(std::uint32_t start, std::uint32_t ms);
    // The record published as the fix, with whether its speed and course are its epoch's own.
    void Publish(std::uint32_t now, const pvt_rec &rec, bool speed, bool track);
    // Published unless it jumps where the car cannot have gone; true when it was.
    bool TryPublish(std::uint32_t now, const pvt_rec &rec, bool speed, bool track);
    // No record for 10 s: fix 1, no velocity, the position kept.
    void NoDataEnd(std::uint32_t now, bool keep_flags);
    void DeadReckon();
    bool Valid() const { return pub_.fix >= 2; }
    bool TrackKnown() const { return Valid() && pub_track_known_; }
    float Speed() const;

    // Guards the published record and satellites. A critical section rather than a semaphore,
    // as in the simulator: never held across a wait, and its deletion cannot be cut short by a
    // stop request.
    CRITICAL_SECTION lock_{};
    pvt_rec pub_{};
    std::uint32_t pub_tick_ = 0;
    float turn_rate_ = 0; // radians per millisecond
    utl_pos_rad last_pos_{};
    float last_track_ = 0;
    bool pub_speed_known_ = false;
    bool pub_track_known_ = false;
    bool pub_alt_known_ = false;
    bool pub_err_known_ = false;
    pvt_sat_list sats_;
    bool sats_complete_ = false;
    std::uint32_t sat_tick_ = 0;
    // When the last sentence was accepted (or the port opened): the no-data time counts from it.
    std::uint32_t data_tick_ = 0;
    // The polling thread's own: the working record, its flags and the line being assembled.
    pvt_nmea_parser parser_;
    pvt_nmea_lines lines_;
    bool quiet_ = false; // the last ReadLine ended on a read that found nothing
    pvt_jump_guard jumps_;
    std::atomic<std::uint16_t> flags_{0}; // the parser's flags as the getters see them
};

struct pvt_pkt_rec;

// The receiver's binary packet protocol, over the card (port 255) or a serial port: the poll with
// its packet dispatch, position and satellite reports, the no-fix watchdog, battery and automatic
// power states, the silence check, and the card's connection with the receiver backup in NAND
// region 25.
class PVT_InterfaceWithMorvex : public PVT_InterfaceSerial {
public:
    // At most this many frames are taken by one poll.
    static constexpr int kMaxFramesPerPoll = 16;

    // Port 255 is the card. A baud rate of 0 is 9600.
    PVT_InterfaceWithMorvex(std::uint8_t port, std::uint32_t baud);
    ~PVT_InterfaceWithMorvex() override;

    bool Poll(std::uint32_t wait) override;
    bool SetReceiverPower(bool on) override;
    std::uint8_t GetLinkStatus(bool probe) override;
    void ResetLink() override;
    bool GetRecord(pvt_rec *out) override;
    void SetSimHeading(float heading, std::uint8_t follow_route) override;
    void SetSimSpeed(float speed) override;
    void SetPosition(utl_pos_rad pos) override;
    void SetAltitude(float alt) override;
    std::uint32_t GetRecordTick() override;
    bool GetAltitude(float *out) override;
    bool GetFix(std::uint16_t *out) override;
    bool GetPosition(utl_pos_rad *out) override;
    bool GetTimeOfWeek(double *out) override;
    bool GetTrack(float *out) override;
    bool GetSpeed(float *out) override;
    bool GetUpVelocity(float *out) override;
    bool GetErrorEstimates(float *epe, float *eph, float *epv) override;
    bool GetLeapAndWeekDays(std::int32_t *leap, std::uint32_t *wn_days) override;
    bool GetSatellites(pvt_sat_list *out) override;
    bool GetBattery(float *percent, std::uint16_t *charge_state) override;
    bool GetAutoOn(std::uint8_t *out) override;
    bool GetAutoOff(std::uint8_t *out) override;
    bool SetAutoOn(std::uint8_t on) override;
    bool SetAutoOff(std::uint8_t on) override;
    // A position report's week-number days count every day since the epoch: a full date, which
    // the GPS screen shows as it stands. Read as a 10-bit week it was placed 1024 weeks on
    // whenever it lay more than half an era from the device clock.
    bool FullWeek() override { return true; }

    bool Open() override;
    bool Close() override;
    // The link is up: identified, and the port (or the card) open.
    bool IsOpen() override;
    // The card's handle (port 255), otherwise the port's.
    HANDLE GetHandle() override;
    bool Configure() override;
    // Those of the serial base; a failure also drops the link.
    bool Read(std::uint8_t *buffer, std::uint32_t n) override;
    bool Write(const std::uint8_t *data, std::uint32_t n) override;
    // A binary receiver that failed waits out the retry.
    bool InputWaiting() override;

    virtual void OnBatteryPacket(pvt_pkt_rec *pkt);
    virtual void OnPvtPacket(pvt_pkt_rec *pkt);
    virtual void OnSatellitePacket(pvt_pkt_rec *pkt);
    virtual bool Identify();
    virtual bool RestartReceiver(bool force);

    // The geoid's height above the ellipsoid at a position in radians, metres, from the
    // 10-degree table.
    static float GeoidHeight(double lat, double lon);

protected:
    class Lock;
    bool ReadPort(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *got) override;

    // Fix 1 published: the working record's position and altitude, no velocity, track or error
    // estimates. Lock held.
    void PublishNoFixLocked();
    void PublishNoFix();
    // The capability list freed, no fix, no satellites.
    void DropLink();
    void EmptySatellites();
    bool HasCapabilities();
    void SetCapabilities(bool up);
    // The backup step: the receiver's almanac, position and time saved to region 25 (the card
    // only; every 300 s with a fix, or at once with force).
    void Backup(bool force);
    // The receiver's state restored from region 25; true when there was nothing to restore or
    // the restore went through.
    bool Restore();
    bool Card() const { return port() == PVT_PORT_CARD && !reopen_; }
    // A control code of the card driver on the held card handle.
    bool CardControl(std::uint32_t code, std::uint8_t value);
    // Opens the "COM%d:" port itself (the serial base's open).
    bool OpenPort();
    std::uint32_t RequestedBaud() const { return requested_baud_; }
    void ClearReportTicks();
    // The port is opened by the interface itself ("COM%d:"); always false for the card, whose
    // handle belongs to the card device access.
    std::atomic<bool> reopen_{false};
    // The receiver is backed up to the card.
    bool backup_ = true;

private:
    // Receives one packet, a second time when the first failed with the link still up.
    bool ReceiveForPoll(pvt_pkt_rec *pkt);
    void AskPowerStates();
    bool SpeedUp();

    CRITICAL_SECTION lock_{};
    pvt_rec pub_{};
    pvt_rec work_{};
    pvt_sat_list sats_;
    std::atomic<bool> caps_up_{false};
    std::uint32_t backup_tick_ = 0;
    std::uint32_t pvt_tick_ = 0;
    std::uint32_t sat_tick_ = 0;
    std::uint32_t watchdog_tick_ = 0;
    std::uint16_t no_fix_count_ = 0;
    pvt_jump_guard jumps_; // the polling thread's own
    bool initial_pos_ = false;
    std::int16_t week_offset_ = 0;
    std::uint32_t requested_baud_;
    bool stay_at_requested_ = false;
    bool restore_failed_ = false;
    std::uint16_t restart_counter_ = 0;
    std::uint32_t battery_tick_ = 0;
    std::uint16_t millivolts_ = 0;
    std::uint16_t charge_state_ = 0;
    std::uint32_t auto_off_tick_ = 0;
    std::uint32_t auto_on_tick_ = 0;
    std::uint8_t auto_off_reported_ = 0;
    std::uint8_t auto_off_requested_ = 0;
    std::uint8_t auto_on_reported_ = 0;
    std::uint8_t auto_on_requested_ = 0;
};

// The binary protocol on a serial or Bluetooth port: it opens the port itself at 9600 baud,
// switches a receiver that talks NMEA to the binary protocol, identifies it by its unit identity,
// applies the WAAS setting, gives the port up every second failed attempt, and brings the
// Bluetooth stack's connection dialog to the front while the port opens.
class PVT_InterfaceWithBlueTooth : public PVT_InterfaceWithMorvex {
public:
    PVT_InterfaceWithBlueTooth(std::uint8_t port, std::uint32_t baud);
    ~PVT_InterfaceWithBlueTooth() override;

    bool SetReceiverPower(bool on) override;
    std::uint8_t GetLinkStatus(bool probe) override;
    void SetWaas(bool on) override;
    bool Open() override;
    HANDLE GetHandle() override;
    bool Identify() override;
    bool RestartReceiver(bool force) override;

    std::uint32_t Attempts() const { return attempts_; }

private:
    static DWORD TrayThread(LPVOID self);
    bool Connect();

    HANDLE tray_event_ = nullptr; // manual reset: set while the port is being opened
    HANDLE stop_event_ = nullptr; // manual reset: set when the object goes
    HANDLE tray_thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::uint32_t attempts_ = 0;
};

// What "PVT main" and the port search build.
enum class pvt_intf_kind : std::uint8_t {
    sim,       // the simulator; `silent` while the port search runs
    nmea,      // NMEA 0183 on `port`
    card,      // the binary protocol over the card
    bluetooth, // the binary protocol on `port`
};
struct pvt_intf_req {
    pvt_intf_kind kind;
    std::uint8_t port;
    std::uint32_t baud;
    bool silent;
};
// Builds an interface; null when it cannot be made.
PVT_Interface *pvt_make_interface(const pvt_intf_req &req);
// Test seam: a factory asked first for every interface that "PVT main" and the port search
// build; when it answers null the program builds its own. Null removes it.
using pvt_intf_factory = PVT_Interface *(*)(const pvt_intf_req &req);
void pvt_set_intf_factory(pvt_intf_factory factory);

// Waits up to ms in the calling task, cut short (true) as soon as event bit 0x100 or 0x200 is
// pending for it; a stop request unwinds the task. A thread that is not a task just sleeps.
bool pvt_task_wait(std::uint32_t ms);
