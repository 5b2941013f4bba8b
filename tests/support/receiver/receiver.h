// A scripted receiver for "PVT main": the test queues what the receiver delivers poll by poll
// (records with their fix type, position, velocity, error estimates and time, failed polls),
// and the receiver interfaces that the task and the port search build for real receivers are
// made from the script. The simulator stays the program's own unless the script takes it too.
#pragma once

#include "PVT/PVT_Interface.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tessel::test {

// One poll of the receiver.
struct ReceiverStep {
    bool ok = true;         // false: the poll fails
    pvt_rec rec{};          // the record it publishes
    std::uint32_t tick = 0; // its record tick; 0: the tick count of the poll
    bool publish = false;   // a failed poll publishes the record all the same
};

// A record with a fix type, at a position in degrees, moving at speed m/s along heading degrees.
pvt_rec receiver_record(std::uint16_t fix, double lat_deg = 38.0, double lon_deg = -94.0,
                        float speed = 0, float heading_deg = 0);

class ReceiverScript {
public:
    // Installs the script as the builder of the receiver interfaces; the destructor removes it.
    ReceiverScript();
    ~ReceiverScript();
    ReceiverScript(const ReceiverScript &) = delete;
    ReceiverScript &operator=(const ReceiverScript &) = delete;

    // Makes the simulator from the script as well (a scripted receiver of kind sim).
    void take_simulator(bool take);
    // Leaves the interfaces of this kind to the program (they are still listed in built()).
    void leave_to_program(pvt_intf_kind kind);

    // Queues polls for the receiver that "PVT main" polls next. With nothing queued, a poll
    // waits (it ends when the task is told to rebuild or stop).
    void push(const ReceiverStep &step);
    void push_record(const pvt_rec &rec, std::uint32_t tick = 0);
    void push_failure();
    // A failed poll after which the receiver publishes this record (its own time limits ran
    // out).
    void push_failure(const pvt_rec &published);
    // Waits (in real time, at most 10 s) until at least `built` interfaces were built, every
    // queued step was polled and the task waits in a poll of the receiver made last; false when
    // it does not get there.
    bool wait_idle(std::size_t built = 0);

    // The link status of the receivers built from now on (2 up, 0 no port), for all of them.
    void set_link(std::uint8_t status);
    // The ports on which a probe of the port search finds a receiver (port byte, 255 the card).
    void answer_on(std::uint8_t port);
    // While held, a probe of the port search waits (in real time) for an answer.
    void hold_probes(bool hold);

    // What was built, in order, and which probes were asked for their link (with the tick).
    struct Built {
        pvt_intf_kind kind;
        std::uint8_t port;
        std::uint32_t baud;
        bool silent;
    };
    std::vector<Built> built() const;
    struct Probe {
        std::uint8_t port;
        std::uint32_t tick;
    };
    std::vector<Probe> probes() const;
    // Receivers built from the script that are still alive.
    int alive() const;
    // Polls that took a step so far, and how often "PVT main" asked for the link.
    unsigned polls() const;
    unsigned link_checks() const;
    // Link resets asked of the receivers, and the WAAS choices they were given.
    unsigned resets() const;
    std::vector<bool> waas() const;

private:
    friend class ScriptedReceiver;
    static PVT_Interface *make(const pvt_intf_req &req);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::deque<ReceiverStep> steps_;
    bool take_sim_ = false;
    std::set<pvt_intf_kind> left_;
    std::uint8_t link_ = 2;
    std::set<std::uint8_t> answering_;
    std::vector<Built> built_;
    std::vector<Probe> probes_;
    int alive_ = 0;
    unsigned polls_ = 0;
    unsigned link_checks_ = 0;
    unsigned resets_ = 0;
    std::vector<bool> waas_;
    unsigned made_ = 0;            // scripted receivers made so far
    unsigned waiting_id_ = 0;      // the receiver whose poll waits for a step (its number from 1)
    HANDLE pushed_ = nullptr;      // automatic reset: a step was queued
    HANDLE probes_free_ = nullptr; // manual reset: cleared while the port search's probes hang
};

} // namespace tessel::test
