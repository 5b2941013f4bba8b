// Fuzz target: whatever bytes stand in the stored user and device settings records, both loads
// take defaults where they must, the accessors and the welcome question work, and nothing
// crashes or leaks.

#include "CDP/CDP_Settings.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "fuzz/beep_recorder.h"
#include "gwe/window.h"
#include "mfc/afxwin.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/tagfile/tagfile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tf = tessel::test::tagfile;

namespace {

// Replaces the stored record of a tag (none when empty).
void put(nvm_tag_id tag, const std::string &bytes) {
    nvm_chunk_ref ref = nullptr;
    while (nvm_get(tag, &ref) != NVM_NONE)
        nvm_delete(ref);
    if (!bytes.empty())
        nvm_write(tag, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessel::test::Device *device = new tessel::test::Device;
    // The store stays up: the records are put into it, not into its files.
    static tessel::test::EngineStart *engine = [] {
        auto *e = new tessel::test::EngineStart;
        txt_init();
        return e;
    }();
    static host::RecordAudio &beeps = fuzzbeep::beeps(); // the welcome question beeps
    (void)device;
    (void)engine;
    // The first byte gives the user record's length (0: none stored); the rest is the device
    // record (none stored when empty).
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t user_size = std::min<std::size_t>(data[0], bytes.size());
    put(tf::kUserSettingsTag, bytes.substr(0, user_size));
    put(tf::kDeviceSettingsTag, bytes.substr(user_size));

    cdp_settings_mutex_create();
    cdp_settings_load();
    char names[CDP_RECENT_NAMES * (CDP_RECENT_LEN + 1)];
    cdp_settings_get_recent_names(names);
    cdp_settings_add_recent_name(names, 0);
    CDP_DataFieldLayout layout{};
    cdp_get_data_field_layout(1, &layout);
    const int answer = cdp_settings_reset_notice();
    // The welcome question's box is the same whatever the records hold: its window is built,
    // shown and answered in full the first time it is asked, and later inputs take that answer
    // without building the window again (most of a run's time). What the answer leads to in the
    // settings still runs for every input that asks.
    static bool box_shown = false;
    if (!box_shown && !gwe::message_boxes().empty()) {
        box_shown = true;
        gwe::set_message_box_answer(answer);
    }
    cdp_settings_mutex_destroy();

    // What the run stored goes with it (records, the dialog's temporary objects, the recorded
    // beep), so that each input starts from the same state and leaves no memory behind that the
    // leak check would have to scan for. The error log stays: nothing read depends on it, it
    // keeps itself below its size, and a log made afresh at every input changed its folder each
    // time, which made every look-up there list the folder again. The registry values stay too:
    // of those the settings write, they read back only the two that no input changes (launching
    // on a card's insertion, created on as the first input finds it missing, and the devices,
    // never written here), and a value set to what it holds costs no write. Deleting the key
    // made every input write the registry file again for the key and each value, half of a
    // run's time.
    nvm_clear_all();
    AfxDeleteTempMaps();
    gwe::clear_message_boxes();
    beeps.clear();
    return 0;
}
