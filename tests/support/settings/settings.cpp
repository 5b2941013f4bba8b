/*
 * Makes the settings lock before loading the records, and selects a text language only when none
 * is set, remembering whether to reset it.
 */
#include "support/settings/settings.h"

#include "CDP/CDP_Settings.h"
#include "TXT/txt.h"

namespace tessel::test {

Settings::Settings() {
    if (txt_get_language() == TXT_LANG_NONE) {
        txt_init();
        selected_language_ = true;
    }
    cdp_settings_mutex_create();
    cdp_settings_load();
}

Settings::~Settings() {
    cdp_settings_mutex_destroy();
    if (selected_language_)
        txt_reset();
}

} // namespace tessel::test
