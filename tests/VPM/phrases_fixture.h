// The voice engine started on voice folders of the English, German, French, Italian and Spanish
// rows, with scripted guidance: what a speech kind builds, read back as the files' base names.
#pragma once

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"
#include "support/device/device.h"
#include "support/standin/guidance.h"
#include "support/voice/voice.h"

#include "ce/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vpm_phrases_test {

namespace voice = tessel::test::voice;
using tessel::test::standin::Maneuver;

inline constexpr std::uint16_t kEn = 0, kDe = 1, kFr = 2, kIt = 3, kEs = 4;

class Phrases : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr));
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        voice::lay_out(device_, u"\\Morvex Kez\\Voice\\AMERICAN ENG\\", kEn);
        voice::lay_out(device_, u"\\Morvex Kez\\Voice\\GERMAN\\", kDe);
        voice::lay_out(device_, u"\\Morvex Kez\\Voice\\FRENCH\\", kFr);
        voice::lay_out(device_, u"\\Morvex Kez\\Voice\\ITALIAN\\", kIt);
        voice::lay_out(device_, u"\\Morvex Kez\\Voice\\SPANISH\\", kEs);
        vpm_init();
        sys_vpm_start();
    }
    void TearDown() override {
        vpm_term();
        nvm_term();
        tsk_kill_all();
        tsk_sem_term();
    }
    std::vector<std::string> build(std::uint8_t kind) {
        vpm_clip_list list;
        vpm_build(kind, &list);
        std::vector<std::string> names = voice::names_in(list);
        vpm_clip_list_free(&list);
        return names;
    }
    // The maneuver being approached: a right turn at a distance.
    void turn_right_in(float metres) {
        guide_.state().maneuvers = {Maneuver{0, 2, 0, 1.0f, metres}};
    }
    tessel::test::Device device_;
    tessel::test::standin::Guidance guide_;
};

} // namespace vpm_phrases_test
