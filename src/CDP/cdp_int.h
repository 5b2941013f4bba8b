// What the field framework's own files share.
#pragma once

#include <cstdint>

// Shows the message box of alert 2 or 14; user-interface thread only.
void cdp_alert_show_box(std::uint8_t alert);

#include "NVM/nvm.h"
#include "ce/types.h"

// The settings lock held for a scope (the recursive lock over both settings records).
class CDP_SettingsLock {
public:
    CDP_SettingsLock();
    ~CDP_SettingsLock();
    CDP_SettingsLock(const CDP_SettingsLock &) = delete;
    CDP_SettingsLock &operator=(const CDP_SettingsLock &) = delete;
};

// Writes a settings record as its tag (replacing the stored one); a refusal of the store is a
// fatal assertion.
void cdp_store_record(nvm_tag_id tag, const std::uint8_t *bytes, std::uint32_t size);

// Reads a stored record over the encoded defaults: the number of bytes stored (0 when none; at
// most `size` are copied).
std::uint32_t cdp_read_record(nvm_tag_id tag, std::uint8_t *bytes, std::uint32_t size);

// Registry values of HKLM keys (the key is created when absent).
inline constexpr WCHAR CDP_PROGRAM_KEY[] = u"SOFTWARE\\Morvex\\cfKez";
bool cdp_reg_write_dword(const WCHAR *key, const WCHAR *name, DWORD value);
// The Contacts add-in's menu text: text 239 in the current language. False when its key could
// not be opened (logged, as is a value that could not be written).
bool cdp_reg_write_addin_menu();

// Shutdown: the device record is read anew at the next load.
void cdp_settings_forget();

// Bit n (0..31) of a flags word; a larger n is a fatal assertion.
std::uint32_t cdp_flag_bit(std::uint8_t n);
