// The pages of the "System Setup" sheet that set the program's general behaviour: the receiver
// on or off, voice prompts, attention tone, start on card insertion and clock synchronisation
// ("General"), the display units ("Units"), the functions of the hardware buttons ("Buttons")
// and the text and voice languages ("Language"). Every control writes its setting through the
// setting's setter the moment it changes; the pages keep no copy.
#pragma once

#include "PropPageWithRefresh.h"

#include "CDP/CDP_SectionLabel.h"

#include "gwe/res.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

inline constexpr UINT SETTINGS_GENERAL_TEMPLATE = 137;
inline constexpr UINT SETTINGS_LANGUAGE_TEMPLATE = 138;
inline constexpr UINT SETTINGS_BUTTONS_TEMPLATE = 247;
inline constexpr UINT SETTINGS_UNITS_TEMPLATE = 270;

// General page controls.
inline constexpr int SETTINGS_GPS_ON = 1259;
inline constexpr int SETTINGS_GPS_OFF = 1265;
inline constexpr int SETTINGS_VOICE_ALL = 1266;
inline constexpr int SETTINGS_VOICE_GUIDANCE = 1267;
inline constexpr int SETTINGS_VOICE_MANUAL = 1269;
inline constexpr int SETTINGS_ATTENTION_TONE = 1066;
inline constexpr int SETTINGS_LAUNCH = 1067;
inline constexpr int SETTINGS_LAUNCH_LABEL = 1279;
inline constexpr int SETTINGS_SYNC_CLOCK = 1074;
// Units page controls, by group.
inline constexpr int SETTINGS_DISTANCE_STATUTE = 1262;
inline constexpr int SETTINGS_DISTANCE_METRIC = 1263;
// Buttons page controls: the eight slots' combos, then the two check boxes.
inline constexpr int SETTINGS_FIRST_BUTTON = 1322;
inline constexpr int SETTINGS_ONLY_VISIBLE = 1331;
inline constexpr int SETTINGS_CYCLE_PAGES = 1332;
// Language page controls.
inline constexpr int SETTINGS_TEXT_LANGUAGE = 1060;
inline constexpr int SETTINGS_TEXT_LANGUAGE_LABEL = 1278;
inline constexpr int SETTINGS_VOICE = 1061;
inline constexpr int SETTINGS_DELETE_VOICE = 1320;

// The styles of the settings pages' radio buttons (the first of a group, the others) and check
// boxes.
inline constexpr DWORD SETTINGS_RADIO_FIRST =
    BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE;
inline constexpr DWORD SETTINGS_RADIO = BS_AUTORADIOBUTTON | WS_VISIBLE;
inline constexpr DWORD SETTINGS_CHECK = BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE;

// A section label across the page at that top (dialog units).
gwe::res::DialogItem settings_section(int id, int top);

// One radio of a group: its text, the value it stands for and its control.
struct SettingsRadio {
    std::uint16_t text;
    std::uint32_t value;
    int control;
};

// A page with section labels: they are attached to their controls at initialisation.
class CPropPageSettingsBase : public CPropPageWithRefresh {
public:
    CPropPageSettingsBase(UINT template_id, std::span<const int> label_ids);
    // A page whose template another page family holds.
    CPropPageSettingsBase(LPCDLGTEMPLATEW tmpl, std::span<const int> label_ids);
    ~CPropPageSettingsBase() override;

    BOOL OnInitDialog() override;

protected:
    // Sets the radios' texts and checks the one whose value is given.
    void ShowRadios(std::span<const SettingsRadio> radios, std::uint32_t value);
    // The value of the checked radio; false when none is checked.
    bool CheckedValue(std::span<const SettingsRadio> radios, std::uint32_t *value);
    void SetText(int id, std::uint16_t text);

private:
    std::vector<std::unique_ptr<CDP_SectionLabel>> m_labels;
    std::span<const int> m_label_ids;
};

class CPropPageSettingsGeneral : public CPropPageSettingsBase {
public:
    CPropPageSettingsGeneral();
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
};

class CPropPageSettingsUnits : public CPropPageSettingsBase {
public:
    CPropPageSettingsUnits();
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
};

class CPropPageSettingsButtons : public CPropPageSettingsBase {
public:
    CPropPageSettingsButtons();
    ~CPropPageSettingsButtons() override;
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    std::array<CComboBox, 8> m_combos;
};

class CPropPageSettingsLanguage : public CPropPageSettingsBase {
public:
    CPropPageSettingsLanguage();
    ~CPropPageSettingsLanguage() override;
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    CComboBox m_languages;
    CComboBox m_voices;
};
