// The system setup pages.

#include "SystemSetupPages.h"

#include "MainFrm.h"
#include "MapSetupPages.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"

#include "gwe/res.h"

#include <iterator>
#include <string>

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

constexpr DWORD kSystemSetupPagesLabel = SS_LEFT | WS_VISIBLE;
constexpr DWORD kCombo = CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE;
// Text id used both as the title of the delete question and as the end of the launch check box's
// caption.
constexpr std::uint16_t kProductName = 782;
// The port number of the receiver on the card.
constexpr std::uint8_t kCardPort = 255;
// Bits of the "Devices" registry value.
constexpr std::uint32_t kDeviceCardReceiver = 1;

// ---------------------------------------------------------------------------------------------
// General

constexpr int kGeneralLabels[] = {1275, 1277, 1278, 1276, 1279};
// Each row holds a text id, the stored value and the control id. The serial and card tables share
// values and controls and differ only in their texts, so gps_radios can swap one for the other.
constexpr SettingsRadio kGpsSerial[] = {{104, 0, SETTINGS_GPS_ON}, {145, 2, SETTINGS_GPS_OFF}};
constexpr SettingsRadio kGpsCard[] = {{175, 0, SETTINGS_GPS_ON}, {143, 2, SETTINGS_GPS_OFF}};
// The values run opposite to the order on the page: the first button stores 2 and the last stores
// 0.
constexpr SettingsRadio kVoicePrompts[] = {{680, 2, SETTINGS_VOICE_ALL},
                                           {681, 1, SETTINGS_VOICE_GUIDANCE},
                                           {245, 0, SETTINGS_VOICE_MANUAL}};
// Control ids are unique only within one page: 1276 gets text 410 here and text 151 on the units
// page. The launch check box is not in the table because Refresh builds its caption from two
// texts.
constexpr struct {
    int id;
    std::uint16_t text;
} kGeneralTexts[] = {{1275, 206},
                     {1279, 84},
                     {1278, 58},
                     {1277, 456},
                     {1276, 410},
                     {SETTINGS_ATTENTION_TONE, 58},
                     {SETTINGS_SYNC_CLOCK, 396}};

// The captions are empty because Refresh fills them from the text tables. WS_GROUP on the
// attention tone box ends the group of voice buttons above it, so arrow keys do not run on from
// them into the check box.
const DialogItem kGeneralItems[] = {
    settings_section(1275, 2),
    {gwe::res::kButton, u"", 0, SETTINGS_GPS_ON, SETTINGS_RADIO_FIRST, 0, {6, 14, 66, 24}},
    {gwe::res::kButton, u"", 0, SETTINGS_GPS_OFF, SETTINGS_RADIO, 0, {70, 14, 135, 24}},
    settings_section(1277, 28),
    {gwe::res::kButton, u"", 0, SETTINGS_VOICE_ALL, SETTINGS_RADIO_FIRST, 0, {6, 40, 135, 50}},
    {gwe::res::kButton, u"", 0, SETTINGS_VOICE_GUIDANCE, SETTINGS_RADIO, 0, {6, 51, 135, 61}},
    {gwe::res::kButton, u"", 0, SETTINGS_VOICE_MANUAL, SETTINGS_RADIO, 0, {6, 62, 135, 72}},
    settings_section(1278, 76),
    {gwe::res::kButton,
     u"",
     0,
     SETTINGS_ATTENTION_TONE,
     SETTINGS_CHECK | WS_GROUP,
     0,
     {6, 88, 135, 98}},
    settings_section(1276, 102),
    {gwe::res::kButton, u"", 0, SETTINGS_SYNC_CLOCK, SETTINGS_CHECK, 0, {6, 114, 135, 124}},
    settings_section(SETTINGS_LAUNCH_LABEL, 128),
    {gwe::res::kButton, u"", 0, SETTINGS_LAUNCH, SETTINGS_CHECK, 0, {6, 140, 135, 150}},
};

// ---------------------------------------------------------------------------------------------
// Units

constexpr int kUnitsLabels[] = {1276, 1277, 1278, 1279};
// The quantity whose unit decides which distance button is shown as checked, on behalf of the
// whole of kDistanceSet.
constexpr std::uint8_t kDistanceQuantity = 2;
constexpr SettingsRadio kDistance[] = {{756, 10, SETTINGS_DISTANCE_STATUTE},
                                       {704, 9, SETTINGS_DISTANCE_METRIC}};
// The quantities that follow the distance choice: {quantity, statute, metric}.
constexpr std::uint8_t kDistanceSet[][3] = {
    {2, 10, 9}, {4, 26, 27}, {5, 33, 31}, {6, 38, 37}, {8, 33, 35}};
constexpr SettingsRadio kDirection[] = {{636, 51, 1264}, {723, 0, 1265}, {785, 52, 1266}};
constexpr SettingsRadio kElevation[] = {{756, 8, 1267}, {704, 9, 1268}};
constexpr SettingsRadio kDepth[] = {{756, 7, 1269}, {704, 9, 1270}, {669, 6, 1271}};
// Ties a single quantity to the buttons that choose its unit. Distance is not in this list because
// one click there sets five quantities.
struct UnitGroup {
    std::uint8_t quantity;
    std::span<const SettingsRadio> radios;
};
const UnitGroup kUnitGroups[] = {{3, kDirection}, {0, kElevation}, {1, kDepth}};
constexpr struct {
    int id;
    std::uint16_t text;
} kUnitsTexts[] = {{1276, 151}, {1277, 139}, {1278, 169}, {1279, 133}};

// The ids 1264 to 1271 are written out here and again in the radio tables. Both must agree,
// because Refresh and OnCommand reach the buttons through those tables.
const DialogItem kUnitsItems[] = {
    settings_section(1276, 2),
    {gwe::res::kButton, u"", 0, 1262, SETTINGS_RADIO_FIRST, 0, {6, 14, 66, 24}},
    {gwe::res::kButton, u"", 0, 1263, SETTINGS_RADIO, 0, {70, 14, 135, 24}},
    settings_section(1277, 28),
    {gwe::res::kButton, u"", 0, 1264, SETTINGS_RADIO_FIRST, 0, {6, 40, 135, 50}},
    {gwe::res::kButton, u"", 0, 1265, SETTINGS_RADIO, 0, {6, 51, 135, 61}},
    {gwe::res::kButton, u"", 0, 1266, SETTINGS_RADIO, 0, {6, 62, 135, 72}},
    settings_section(1278, 76),
    {gwe::res::kButton, u"", 0, 1267, SETTINGS_RADIO_FIRST, 0, {6, 88, 66, 98}},
    {gwe::res::kButton, u"", 0, 1268, SETTINGS_RADIO, 0, {70, 88, 135, 98}},
    settings_section(1279, 102),
    {gwe::res::kButton, u"", 0, 1269, SETTINGS_RADIO_FIRST, 0, {6, 114, 135, 124}},
    {gwe::res::kButton, u"", 0, 1270, SETTINGS_RADIO, 0, {6, 125, 135, 135}},
    {gwe::res::kButton, u"", 0, 1271, SETTINGS_RADIO, 0, {6, 136, 135, 146}},
};

// ---------------------------------------------------------------------------------------------
// Buttons

constexpr int kButtonsLabels[] = {1321, 1330};
// These ids have a gap after the first, so they need a table; the combo boxes have consecutive ids
// and are found by adding the slot to SETTINGS_FIRST_BUTTON.
constexpr int kButtonLabelIds[] = {1497, 1510, 1511, 1512, 1513, 1514, 1515, 1516};
// Four names serve eight slots: both groups use them in the same order, so slot 5 takes index 1,
// text 76.
constexpr std::uint16_t kButtonNames[] = {75, 76, 77, 78};
// The functions, in list order; the item value is the position.
constexpr std::uint16_t kFunctions[] = {444, 203, 190, 339, 327, 380, 86, 257, 120};

// Lays out the page from top to bottom with a running y. The first heading is at 2 and its rows at
// 14, 27, 40 and 53; the second is at 66 and its rows at 78, 91, 104 and 117. That leaves y at
// 130, so the last check box ends at 152, inside the page height of 154. Another row would not
// fit.
std::vector<DialogItem> buttons_items() {
    std::vector<DialogItem> items;
    int y = 2;
    for (int slot = 0; slot < 8; ++slot) {
        // Starts a new heading at slots 0 and 4.
        if (slot % 4 == 0) {
            items.push_back(settings_section(slot == 0 ? 1321 : 1330, y));
            y += 12;
        }
        items.push_back({gwe::res::kStatic,
                         u"",
                         0,
                         kButtonLabelIds[slot],
                         kSystemSetupPagesLabel,
                         0,
                         {6, y + 2, 40, y + 10}});
        // The id must stay SETTINGS_FIRST_BUTTON plus the slot, since OnInitDialog and OnCommand
        // turn one into the other by adding and subtracting.
        items.push_back({gwe::res::kComboBox,
                         u"",
                         0,
                         SETTINGS_FIRST_BUTTON + slot,
                         kCombo,
                         0,
                         {42, y, 135, y + 12}});
        y += 13;
    }
    items.push_back({gwe::res::kButton,
                     u"",
                     0,
                     SETTINGS_ONLY_VISIBLE,
                     SETTINGS_CHECK,
                     0,
                     {6, y + 1, 135, y + 11}});
    items.push_back({gwe::res::kButton,
                     u"",
                     0,
                     SETTINGS_CYCLE_PAGES,
                     SETTINGS_CHECK,
                     0,
                     {6, y + 12, 135, y + 22}});
    return items;
}

// ---------------------------------------------------------------------------------------------
// Language

constexpr int kLanguageLabels[] = {1278, 1279};
// The voices, in the order listed.
constexpr std::uint16_t kVoiceOrder[] = {0, 14, 1, 2, 3, 4, 5, 6, 8, 10, 9};
constexpr std::uint16_t kTextLanguageText = 402;
constexpr std::uint16_t kVoiceLanguageText = 455;
constexpr std::uint16_t kDeleteVoiceText = 132;
constexpr std::uint16_t kDeleteOneOfMany = 37;
constexpr std::uint16_t kDeleteTheLast = 38;

const DialogItem kLanguageItems[] = {
    settings_section(SETTINGS_TEXT_LANGUAGE_LABEL, 2),
    {gwe::res::kComboBox, u"", 0, SETTINGS_TEXT_LANGUAGE, kCombo, 0, {6, 14, 135, 26}},
    settings_section(1279, 32),
    {gwe::res::kComboBox, u"", 0, SETTINGS_VOICE, kCombo, 0, {6, 44, 135, 56}},
    {gwe::res::kButton,
     u"",
     0,
     SETTINGS_DELETE_VOICE,
     BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
     0,
     {6, 62, 100, 76}},
};

// The order of the members matters: they are initialised as declared, and the buttons template in
// dialogs is made from the buttons vector, which must be filled by then.
struct Templates {
    std::vector<DialogItem> buttons = buttons_items();
    DialogTemplate dialogs[4] = {
        {SETTINGS_GENERAL_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kGeneralItems},
        {SETTINGS_UNITS_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kUnitsItems},
        {SETTINGS_BUTTONS_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, buttons},
        {SETTINGS_LANGUAGE_TEMPLATE,
         WS_CHILD,
         0,
         {0, 0, 137, 154},
         u"",
         nullptr,
         0,
         kLanguageItems},
    };
};

const DialogTemplate *settings_template(UINT id) {
    // Built at the first call and kept until the program ends, so the pointer returned stays valid
    // for the page that uses it.
    static const Templates all;
    return setup_find_template(all.dialogs, id);
}

bool checked(CWnd *page, int id) {
    return page->IsDlgButtonChecked(id) == BST_CHECKED;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Base

gwe::res::DialogItem settings_section(int id, int top) {
    // A heading spans the width from 2 to 135 and is 10 high. The page tables put the first
    // control 12 below the heading's top, such as 14 for a heading at 2.
    return {CDP_SECTION_LABEL_CLASS, u"", 0, id, WS_VISIBLE, 0, {2, top, 135, top + 10}};
}

// Looks the template up by id and passes it to the other constructor, which also accepts a
// template made elsewhere.
CPropPageSettingsBase::CPropPageSettingsBase(UINT template_id, std::span<const int> label_ids)
    : CPropPageSettingsBase(settings_template(template_id), label_ids) {}

// Creates one label object for each id, at the same index. Only a view of the ids is kept, so the
// array behind it must outlive the page; the pages here pass constant arrays. The labels sit
// behind pointers because a subclassed window object must keep its address while the vector grows.
CPropPageSettingsBase::CPropPageSettingsBase(LPCDLGTEMPLATEW tmpl, std::span<const int> label_ids)
    : CPropPageWithRefresh(tmpl), m_label_ids(label_ids) {
    for (std::size_t i = 0; i < label_ids.size(); ++i)
        m_labels.push_back(std::make_unique<CDP_SectionLabel>(GetSysColor(COLOR_WINDOWTEXT),
                                                              GetSysColor(COLOR_BTNSHADOW),
                                                              GetSysColor(COLOR_WINDOW)));
}

CPropPageSettingsBase::~CPropPageSettingsBase() = default;

BOOL CPropPageSettingsBase::OnInitDialog() {
    // The base class goes first, so the controls are there to be subclassed.
    const BOOL r = CPropPageWithRefresh::OnInitDialog();
    for (std::size_t i = 0; i < m_label_ids.size(); ++i)
        m_labels[i]->SubclassDlgItem(static_cast<UINT>(m_label_ids[i]), this);
    return r;
}

void CPropPageSettingsBase::SetText(int id, std::uint16_t text) {
    // An id that has no control on the page is skipped without a message.
    if (CWnd *w = GetDlgItem(id))
        cdp_set_window_text_id(w->m_hWnd, text);
}

// Sets the state of each button, not just the matching one, so an old check mark is cleared. A
// value that is not in the table leaves the whole group unchecked.
void CPropPageSettingsBase::ShowRadios(std::span<const SettingsRadio> radios, std::uint32_t value) {
    for (const SettingsRadio &r : radios) {
        SetText(r.control, r.text);
        CheckDlgButton(r.control, r.value == value ? BST_CHECKED : BST_UNCHECKED);
    }
}

// The reverse of ShowRadios: goes through the table for the checked button and hands back its
// stored value. If none is checked it returns false and leaves *value untouched, so callers must
// test the result before storing.
bool CPropPageSettingsBase::CheckedValue(std::span<const SettingsRadio> radios,
                                         std::uint32_t *value) {
    for (const SettingsRadio &r : radios)
        if (checked(this, r.control)) {
            *value = r.value;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------------------------
// General

namespace {
// Asks for the port at each call, so the texts shown and the values read follow the port in use at
// that moment. The spans refer to constant tables and stay valid after the return.
std::span<const SettingsRadio> gps_radios() {
    return pvt_get_port() == kCardPort ? std::span<const SettingsRadio>(kGpsCard)
                                       : std::span<const SettingsRadio>(kGpsSerial);
}
} // namespace

CPropPageSettingsGeneral::CPropPageSettingsGeneral()
    : CPropPageSettingsBase(SETTINGS_GENERAL_TEMPLATE, kGeneralLabels) {}

BOOL CPropPageSettingsGeneral::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    // Only the lowest bit counts: a device value of 3 keeps the launch option, while 2 hides both
    // the check box and its heading.
    if ((cdp_settings_get_devices() & kDeviceCardReceiver) == 0) {
        GetDlgItem(SETTINGS_LAUNCH)->ShowWindow(SW_HIDE);
        GetDlgItem(SETTINGS_LAUNCH_LABEL)->ShowWindow(SW_HIDE);
    }
    Refresh(0, 0);
    return r;
}

// Reads each setting back from its store and then sets the captions again, so it can be repeated
// to bring the page up to date. The two arguments are not used.
void CPropPageSettingsGeneral::Refresh(std::uint32_t, std::uint32_t) {
    ShowRadios(gps_radios(), sys_gps_mode_get());
    ShowRadios(kVoicePrompts, cdp_get_voice_prompt_mode());
    // Only the value 1 counts as on; another non-zero value would show as unchecked.
    CheckDlgButton(SETTINGS_ATTENTION_TONE,
                   cdp_get_attention_tone() == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(SETTINGS_LAUNCH,
                   cdp_settings_get_launch_on_insert() ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(SETTINGS_SYNC_CLOCK, cdp_get_sync_clock() ? BST_CHECKED : BST_UNCHECKED);
    // The caption is two texts joined without a separator, so a space between them has to come
    // from the texts themselves.
    const std::string run = std::string(txt_get(342)) + txt_get(kProductName);
    cdp_set_window_text(GetDlgItem(SETTINGS_LAUNCH)->m_hWnd, run.c_str());
    for (const auto &t : kGeneralTexts)
        SetText(t.id, t.text);
}

BOOL CPropPageSettingsGeneral::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    // The controls handled here report clicks, so other notifications go straight to the base
    // class. Each click is stored at once and does not wait for the sheet to close.
    if (HIWORD(w) != BN_CLICKED)
        return CPropPageSettingsBase::OnCommand(w, l);
    std::uint32_t value = 0;
    if (id == SETTINGS_GPS_ON || id == SETTINGS_GPS_OFF) {
        // The clicked id only tells which group changed. The value comes from the checked button
        // through the same table that ShowRadios uses, so the link between buttons and values is
        // kept in one place.
        if (CheckedValue(gps_radios(), &value))
            sys_gps_mode_set(static_cast<std::uint8_t>(value));
    } else if (id == SETTINGS_VOICE_ALL || id == SETTINGS_VOICE_GUIDANCE ||
               id == SETTINGS_VOICE_MANUAL) {
        if (CheckedValue(kVoicePrompts, &value))
            cdp_set_voice_prompt_mode(static_cast<std::uint8_t>(value));
    } else if (id == SETTINGS_ATTENTION_TONE) {
        cdp_set_attention_tone(checked(this, id) ? 1 : 0);
    } else if (id == SETTINGS_LAUNCH) {
        cdp_settings_set_launch_on_insert(checked(this, id) ? 1 : 0);
    } else if (id == SETTINGS_SYNC_CLOCK) {
        const bool on = checked(this, id);
        // The choice is stored even when no receiver time is available; the clock is then left as
        // it is. Switching the option off also leaves the clock alone.
        cdp_set_sync_clock(on);
        // Only a time the receiver gave sets the clock: the handheld's own clock is what would
        // be corrected.
        utl_time now = 0;
        if (on && utl_get_receiver_time(&now) != 0)
            dbm_set_time(now);
    } else {
        return CPropPageSettingsBase::OnCommand(w, l);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Units

CPropPageSettingsUnits::CPropPageSettingsUnits()
    : CPropPageSettingsBase(SETTINGS_UNITS_TEMPLATE, kUnitsLabels) {}

BOOL CPropPageSettingsUnits::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    Refresh(0, 0);
    return r;
}

void CPropPageSettingsUnits::Refresh(std::uint32_t, std::uint32_t) {
    // Only quantity 2 is looked at. If the five quantities of kDistanceSet held a mix of statute
    // and metric units, the buttons would not show it.
    ShowRadios(kDistance, cdp_get_unit(kDistanceQuantity));
    for (const UnitGroup &g : kUnitGroups)
        ShowRadios(g.radios, cdp_get_unit(g.quantity));
    for (const auto &t : kUnitsTexts)
        SetText(t.id, t.text);
}

BOOL CPropPageSettingsUnits::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    if (HIWORD(w) != BN_CLICKED)
        return CPropPageSettingsBase::OnCommand(w, l);
    if (id == SETTINGS_DISTANCE_STATUTE || id == SETTINGS_DISTANCE_METRIC) {
        // The statute button alone decides, so anything other than a checked statute button counts
        // as metric.
        const bool statute = checked(this, SETTINGS_DISTANCE_STATUTE);
        // The unit is passed first and the quantity second, the reverse of the table's order.
        // Choosing metric stores units 9, 27, 31, 37 and 35 for quantities 2, 4, 5, 6 and 8.
        for (const auto &q : kDistanceSet)
            cdp_set_unit(statute ? q[1] : q[2], q[0]);
        return TRUE;
    }
    // Finds the group that owns the clicked button and stores the unit for that group's quantity.
    // Button 1270 is in kDepth, so unit 9 is stored for quantity 1. An id found in no group goes
    // on to the base class.
    for (const UnitGroup &g : kUnitGroups)
        for (const SettingsRadio &r : g.radios)
            if (r.control == id) {
                std::uint32_t value = 0;
                if (CheckedValue(g.radios, &value))
                    cdp_set_unit(static_cast<std::uint8_t>(value), g.quantity);
                return TRUE;
            }
    return CPropPageSettingsBase::OnCommand(w, l);
}

// ---------------------------------------------------------------------------------------------
// Buttons

CPropPageSettingsButtons::CPropPageSettingsButtons()
    : CPropPageSettingsBase(SETTINGS_BUTTONS_TEMPLATE, kButtonsLabels) {}

CPropPageSettingsButtons::~CPropPageSettingsButtons() = default;

BOOL CPropPageSettingsButtons::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    // The combo objects must be attached before Refresh, which fills the lists through them.
    for (int slot = 0; slot < 8; ++slot)
        m_combos[slot].SubclassDlgItem(static_cast<UINT>(SETTINGS_FIRST_BUTTON + slot), this);
    Refresh(0, 0);
    return r;
}

void CPropPageSettingsButtons::Refresh(std::uint32_t, std::uint32_t) {
    for (int slot = 0; slot < 8; ++slot) {
        CComboBox &box = m_combos[slot];
        // Emptied first, so that a repeated refresh does not list the functions twice.
        box.ResetContent();
        const std::uint8_t function = cdp_get_button_assignment(static_cast<std::uint8_t>(slot));
        // Each function's number is both its row and its item data. This holds because the rows
        // are added in order and kCombo has no CBS_SORT, and it is what lets the selection below
        // use the number as a row. Reordering kFunctions would change the meaning of assignments
        // already stored.
        for (std::size_t f = 0; f < std::size(kFunctions); ++f)
            setup_combo_add(box, txt_get(kFunctions[f]), f);
        // The list has nine functions, so a stored value of 9 or more selects nothing. Setting the
        // selection from code sends no CBN_SELCHANGE, so a refresh does not write back to the
        // settings.
        box.SetCurSel(function < std::size(kFunctions) ? function : -1);
        // The remainder repeats the four names in the second group: slot 6 gives index 2, text 77.
        SetText(kButtonLabelIds[slot], kButtonNames[slot % 4]);
    }
    SetText(1321, 312);
    SetText(1330, 212);
    SetText(SETTINGS_ONLY_VISIBLE, 447);
    SetText(SETTINGS_CYCLE_PAGES, 234);
    CheckDlgButton(SETTINGS_ONLY_VISIBLE,
                   cdp_get_buttons_only_visible() == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(SETTINGS_CYCLE_PAGES, cdp_get_cycle_pages() ? BST_CHECKED : BST_UNCHECKED);
}

BOOL CPropPageSettingsButtons::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    // The upper bound leaves out the id just after the eighth combo box, which keeps the slot
    // between 0 and 7 as an index into m_combos.
    if (code == CBN_SELCHANGE && id >= SETTINGS_FIRST_BUTTON && id < SETTINGS_FIRST_BUTTON + 8) {
        const int slot = id - SETTINGS_FIRST_BUTTON;
        const int row = m_combos[slot].GetCurSel();
        // With no row selected there is nothing to store; the message still counts as handled.
        if (row < 0)
            return TRUE;
        const auto function = static_cast<std::uint8_t>(m_combos[slot].GetItemData(row));
        cdp_set_button_assignment(static_cast<std::uint8_t>(slot), function);
        // The frame takes the buttons again at once, while the sheet is still open.
        if (CWnd *main = AfxGetMainWnd())
            main->PostMessage(MAINFRM_WM_RESET_BUTTONS, static_cast<WPARAM>(slot), function);
        return TRUE;
    }
    if (code == BN_CLICKED && id == SETTINGS_ONLY_VISIBLE) {
        cdp_set_buttons_only_visible(checked(this, id) ? 1 : 0);
        return TRUE;
    }
    if (code == BN_CLICKED && id == SETTINGS_CYCLE_PAGES) {
        cdp_settings_change_flag(0, checked(this, id));
        return TRUE;
    }
    return CPropPageSettingsBase::OnCommand(w, l);
}

// ---------------------------------------------------------------------------------------------
// Language

CPropPageSettingsLanguage::CPropPageSettingsLanguage()
    : CPropPageSettingsBase(SETTINGS_LANGUAGE_TEMPLATE, kLanguageLabels) {}

CPropPageSettingsLanguage::~CPropPageSettingsLanguage() = default;

BOOL CPropPageSettingsLanguage::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    // Both lists are attached before Refresh, which fills, hides or disables them through these
    // objects.
    m_languages.SubclassDlgItem(SETTINGS_TEXT_LANGUAGE, this);
    m_voices.SubclassDlgItem(SETTINGS_VOICE, this);
    Refresh(0, 0);
    return r;
}

// Rebuilds both lists from what is available now. It runs when the page opens, after a voice has
// been deleted and on a refresh, so it must leave the same result however often it is called.
void CPropPageSettingsLanguage::Refresh(std::uint32_t, std::uint32_t) {
    // Comes before the vpm calls further down, which ask for the current voice and for the voices
    // present.
    sys_vpm_start();
    const std::uint8_t count = txt_get_language_count();
    // With a single language there is nothing to choose, so the list and its heading are hidden.
    // OnCommand then gets no selection from that list.
    if (count > 1) {
        m_languages.ResetContent();
        // A language's name is the first text of its own table.
        for (std::uint8_t i = 0; i < count; ++i)
            setup_combo_add(m_languages, txt_get_pool(i), i);
        // No language is skipped while filling, so the language number is also its row.
        m_languages.SetCurSel(cdp_get_language());
        SetText(SETTINGS_TEXT_LANGUAGE_LABEL, kTextLanguageText);
        GetDlgItem(SETTINGS_TEXT_LANGUAGE_LABEL)->Invalidate();
    } else {
        m_languages.ShowWindow(SW_HIDE);
        GetDlgItem(SETTINGS_TEXT_LANGUAGE_LABEL)->ShowWindow(SW_HIDE);
    }
    const std::uint16_t voice = vpm_get_voice();
    m_voices.ResetContent();
    // Rows follow the order of kVoiceOrder, and voices that are not present are left out. A row
    // therefore says nothing about the voice number, which is kept as item data for OnCommand to
    // read.
    for (const std::uint16_t v : kVoiceOrder) {
        if (!vpm_voice_present(v))
            continue;
        setup_combo_add(m_voices, vpm_voice_folder(v), v);
        // The voice just added is the last row. If voices 0, 1 and 5 are present and 5 is in use,
        // it becomes row 2 and that row is selected. If the voice in use is not present, no row is
        // selected.
        if (v == voice)
            m_voices.SetCurSel(m_voices.GetCount() - 1);
    }
    // Without a voice, both the list and the delete button are disabled, since neither has
    // anything to act on.
    const bool any = m_voices.GetCount() > 0;
    m_voices.EnableWindow(any);
    GetDlgItem(SETTINGS_DELETE_VOICE)->EnableWindow(any);
    SetText(SETTINGS_DELETE_VOICE, kDeleteVoiceText);
    SetText(1279, kVoiceLanguageText);
}

void CPropPageSettingsLanguage::Notify(CDP_EventCode code, std::uintptr_t arg) {
    // The base class gets each event first, including those this page does not handle itself.
    CPropPageSettingsBase::Notify(code, arg);
    // The voices may sit on a storage card that came or went.
    if (code == CDP_EVT_MAPS_LOADED && m_hWnd != nullptr)
        PostMessage(PROPPAGE_WM_REFRESH, 0, 0);
}

BOOL CPropPageSettingsLanguage::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    if (code == CBN_SELCHANGE && id == SETTINGS_TEXT_LANGUAGE) {
        const int row = m_languages.GetCurSel();
        // The language number comes from the item data; without a selection the setting stays as
        // it is.
        if (row >= 0)
            cdp_set_language(static_cast<std::uint8_t>(m_languages.GetItemData(row)));
        return TRUE;
    }
    if (code == CBN_SELCHANGE && id == SETTINGS_VOICE) {
        // The item data is needed here, since absent voices make rows and voice numbers differ.
        const int row = m_voices.GetCurSel();
        if (row >= 0)
            vpm_set_voice(static_cast<std::uint16_t>(m_voices.GetItemData(row)));
        return TRUE;
    }
    if (code == BN_CLICKED && id == SETTINGS_DELETE_VOICE) {
        const int row = m_voices.GetCurSel();
        // Can happen although the button is enabled: voices may be listed while the one in use is
        // not among them, which leaves no row selected.
        if (row < 0)
            return TRUE;
        // The count is taken before the deletion, so a count of 1 means that the last voice is
        // about to go, and a different question is asked.
        const std::uint16_t question = m_voices.GetCount() > 1 ? kDeleteOneOfMany : kDeleteTheLast;
        // Nothing is deleted unless the answer is yes; closing the box in another way leaves the
        // voice in place.
        if (cdp_do_message_box(this, question, kProductName, MB_YESNO | MB_ICONQUESTION, 0,
                               CDP_EVT_NONE, 1) == IDYES) {
            vpm_voice_delete(static_cast<std::uint16_t>(m_voices.GetItemData(row)));
            // Drops the deleted voice from the list, reads again which voice is in use, and
            // disables the list and the button if none is left.
            Refresh(0, 0);
        }
        return TRUE;
    }
    return CPropPageSettingsBase::OnCommand(w, l);
}
