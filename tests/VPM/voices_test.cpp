// Voice folders and voice settings: where voices are found, which one is selected, what the
// settings record keeps, and what deleting a voice removes.

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"
#include "support/device/device.h"
#include "support/voice/voice.h"

#include "ce/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace voice = tessel::test::voice;

class Voices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr));
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
    }
    void TearDown() override {
        vpm_find_voices(); // forget this test's folders
        nvm_term();
        tsk_kill_all();
        tsk_sem_term();
    }
    // Only the test file of a voice: enough to be found.
    void test_file(std::u16string folder, std::string_view name = "1st") {
        device_.write_file(folder + std::u16string(name.begin(), name.end()) + u".WAV", "x");
    }
    tessel::test::Device device_;
};

TEST_F(Voices, FolderFormsStoreBeforeCardsAndCase) {
    device_.add_card("Storage Card");
    device_.add_card("SD");
    // German on a card only, in the third form; its test file is its own first word.
    test_file(u"\\SD\\Morvex Kez - GERMAN Voice\\", "erste");
    // American English both on the handheld (second form, another case) and on a card.
    test_file(u"\\morvex kez\\voice\\American Eng\\");
    test_file(u"\\Storage Card\\Morvex Kez\\Voice\\AMERICAN ENG\\");
    // British English on the first card in the second form.
    test_file(u"\\Storage Card\\Morvex Kez\\Voice\\BRITISH ENG\\");
    // A French folder without its test file, and Portuguese, which has no row.
    device_.write_file(u"\\morvex kez\\voice\\FRENCH\\AUTRE.WAV", "x");
    test_file(u"\\morvex kez\\voice\\PORTUGESE\\");

    vpm_find_voices();
    EXPECT_EQ(vpm_voice_mask(), (1u << 0) | (1u << 1) | (1u << 14));
    EXPECT_EQ(vpm_voice_dir(0), u"\\Morvex Kez\\Voice\\AMERICAN ENG\\");
    EXPECT_EQ(vpm_voice_dir(1), u"\\SD\\Morvex Kez - GERMAN Voice\\");
    EXPECT_EQ(vpm_voice_dir(14), u"\\Storage Card\\Morvex Kez\\Voice\\BRITISH ENG\\");
    EXPECT_EQ(vpm_voice_dir(2), u"");
    EXPECT_FALSE(vpm_voice_present(7));
    EXPECT_FALSE(vpm_voice_present(99));
    EXPECT_STREQ(vpm_voice_folder(14), "English (British)");
    EXPECT_EQ(vpm_voice_folder(15), nullptr);
}

TEST_F(Voices, VoiceCheckAndDefaults) {
    struct Case {
        const char *name;
        std::vector<std::u16string> installed; // folder words
        std::uint16_t asked;
        std::uint16_t selected;
    } cases[] = {
        {"installed voice kept", {u"AMERICAN ENG", u"FINNISH"}, 10, 10},
        {"uninstalled: voice 0", {u"AMERICAN ENG", u"FINNISH"}, 3, 0},
        {"unknown index: voice 0", {u"AMERICAN ENG"}, 4000, 0},
        {"only Finnish", {u"FINNISH"}, 1, 10},
        {"nothing installed", {}, 0, VPM_NO_VOICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(device_.folder() / "store" / "Morvex" / "Voice");
        for (const std::u16string &w : c.installed)
            test_file(u"\\Morvex\\Voice\\" + w + u"\\");
        vpm_find_voices();
        vpm_set_voice(c.asked);
        EXPECT_EQ(vpm_get_voice(), c.selected);
    }
}

TEST_F(Voices, StartStepWritesAndRepairsTheRecord) {
    // No record: the getters answer "none", the setters of one field write defaults for the
    // others.
    EXPECT_EQ(vpm_get_voice(), VPM_NO_VOICE);
    vpm_set_prompt_mode(1);
    EXPECT_EQ(vpm_get_voice(), 0);
    EXPECT_EQ(vpm_get_prompt_mode(), 1);
    EXPECT_EQ(vpm_get_tones_on(), 0);

    // A stored voice that is gone is replaced at the start step.
    test_file(u"\\Morvex\\Voice\\ITALIAN\\", "prima");
    vpm_set_tones_on(1);
    sys_vpm_start();
    EXPECT_EQ(vpm_get_voice(), 3);
    EXPECT_EQ(vpm_get_prompt_mode(), 1);
    EXPECT_EQ(vpm_get_tones_on(), 1);
    std::uint8_t raw[4] = {};
    nvm_chunk_ref ref = nullptr;
    ASSERT_EQ(nvm_read(VPM_SET_TAG, raw, sizeof raw, &ref), 4u);
    EXPECT_EQ(raw[0], 3);
    EXPECT_EQ(raw[1], 0);
}

TEST_F(Voices, DeleteRemovesOnlyTheVoicesFiles) {
    test_file(u"\\Morvex\\Voice\\GERMAN\\", "erste");
    device_.write_file(u"\\Morvex\\Voice\\GERMAN\\und.WAV", "x");
    device_.write_file(u"\\Morvex\\Voice\\GERMAN\\sub\\keep.txt", "x");
    device_.write_file(u"\\Morvex\\Voice\\other.txt", "x");
    device_.write_file(u"\\root.txt", "x");
    vpm_find_voices();

    vpm_voice_delete(0); // not installed: nothing happens (its folder would be empty)
    vpm_voice_delete(200);
    EXPECT_EQ(device_.read_file(u"\\root.txt"), "x");

    vpm_voice_delete(1);
    const auto german = device_.folder() / "store" / "Morvex" / "Voice" / "GERMAN";
    EXPECT_FALSE(std::filesystem::exists(german / "erste.WAV"));
    EXPECT_FALSE(std::filesystem::exists(german / "und.WAV"));
    EXPECT_TRUE(std::filesystem::exists(german / "sub" / "keep.txt"));
    EXPECT_EQ(device_.read_file(u"\\Morvex\\Voice\\other.txt"), "x");
    vpm_find_voices();
    EXPECT_FALSE(vpm_voice_present(1));
}

} // namespace
