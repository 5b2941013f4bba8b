// Fixture of the receiver-link tests: a fresh device on the virtual clock with the task layer and
// the settings store, a main frame that collects the user-interface events, the engine events
// raised through the hub, and the scripted receiver.
#pragma once

#include "PVT/pvt.h"
#include "VPM/vpm.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/frame/frame.h"
#include "support/receiver/receiver.h"
#include "support/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The settings record (tag 4138) as a test writes it before the start.
struct PvtSettings {
    std::int32_t lat = 453718490; // the default position
    std::int32_t lon = -1130996322;
    float max_speed = 0;
    float alt = 300;
    std::uint32_t protocol = 0;
    std::uint32_t port = 255;
    std::uint32_t baud = 0;
    std::uint32_t autodetect = 0;
};

class PvtTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores the settings record, then starts the receiver link and returns once "PVT main" has
    // built its first interface.
    void start(const PvtSettings &settings);
    void start_stored(); // with whatever the store holds

    // The engine events raised since the last call.
    static std::vector<vpm_evt_code> engine_events();
    // The user-interface events posted since the last call: {code, argument}.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> ui_events();
    std::vector<std::uint16_t> ui_codes();

    // The stored settings record and options record.
    static std::vector<std::uint8_t> stored(std::uint16_t tag);
    static PvtSettings stored_settings();

    std::string log() const;

    // Waits in real time (at most 10 s, without sleeping) until the condition holds.
    static bool wait_until(const std::function<bool()> &condition);

    tessel::test::Device device_;
    std::unique_ptr<tessel::test::Settings> settings_;
    std::unique_ptr<tessel::test::MainFrame> frame_;
    std::unique_ptr<tessel::test::ReceiverScript> script_;
    tessel::test::EngineStart engine_;
};
