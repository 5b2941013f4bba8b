// The receiver interfaces: the abstract interface that "PVT main" owns one of, the simulator, and
// the interfaces of real receivers.
#pragma once

#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "ce/kernel.h"

#include <cstdint>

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

// Interfaces of real receivers whose protocols this program does not speak yet: they have no
// port (link status 0), take nothing and publish no fix.
class PVT_InterfaceNoLink : public PVT_Interface {
public:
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
};

// NMEA 0183 on a serial port.
class PVT_InterfaceNMEA : public PVT_InterfaceNoLink {
public:
    PVT_InterfaceNMEA(std::uint8_t port, std::uint32_t baud) : port_(port), baud_(baud) {}
    std::uint8_t port() const { return port_; }
    std::uint32_t baud() const { return baud_; }

private:
    std::uint8_t port_;
    std::uint32_t baud_;
};

// The binary protocol over the card.
class PVT_InterfaceWithMorvex : public PVT_InterfaceNoLink {
public:
    explicit PVT_InterfaceWithMorvex(std::uint32_t baud) : baud_(baud) {}
    std::uint32_t baud() const { return baud_; }

private:
    std::uint32_t baud_;
};

// The binary protocol over a serial or Bluetooth port.
class PVT_InterfaceWithBlueTooth : public PVT_InterfaceNoLink {
public:
    PVT_InterfaceWithBlueTooth(std::uint8_t port, std::uint32_t baud) : port_(port), baud_(baud) {}
    std::uint8_t port() const { return port_; }
    std::uint32_t baud() const { return baud_; }

private:
    std::uint8_t port_;
    std::uint32_t baud_;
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
