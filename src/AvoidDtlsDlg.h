// What the details screens of an avoided area and of an avoided road have in common: the name,
// the "Expire on" box with its date, a map of what is avoided, and Delete and Enable or Disable
// from the command bar's menu. Each kind reads and writes its own store through the hooks below.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "UTL/utl.h"

#include "mfc/afx.h"

#include <cstdint>
#include <memory>
#include <string>

class CDP_MapField;

inline constexpr UINT AVOID_DTLS_TEMPLATE = 276;
inline constexpr UINT AVOID_DTLS_MENU = 173;
inline constexpr int AVOID_DTLS_EXPIRES = 1441;
inline constexpr int AVOID_DTLS_NAME = 1452;
inline constexpr int AVOID_DTLS_NAME_LABEL = 1455;
inline constexpr int AVOID_DTLS_MAP = 1458;
inline constexpr int AVOID_DTLS_DATE = 1466;
inline constexpr UINT AVOID_DTLS_CMD_DELETE = 32866;
inline constexpr UINT AVOID_DTLS_CMD_ENABLE = 32867;
// Typed names: the stored name field holds 34 characters and the terminator.
inline constexpr int AVOID_DTLS_NAME_MAX = 34;

class CAvoidDtlsDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    // The stored avoidance as the screen shows it.
    struct Record {
        std::string name;
        bool enabled = false;
        utl_time expiry = 0xFFFFFFFF;
    };

    CAvoidDtlsDlg(CWnd *parent, std::uint16_t index, bool is_new);
    ~CAvoidDtlsDlg() override;

    // The local time now, or false when no time is known.
    static bool Now(utl_time *out);
    // The start of a calendar day in local program time.
    static utl_time DayStart(const utl_date &day);

    std::uint16_t GetIndex() const { return m_index; }
    CWnd *GetMapField() override;
    CDP_MapField *MapField() { return m_map.get(); }
    utl_time GetExpiry() const { return m_expiry; }
    // The command bar's menu (its one pop-up holds Delete and Enable or Disable).
    HMENU CommandMenu() const { return m_menu; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    // Fills the controls from the stored avoidance.
    virtual void UpdateControls();
    // Sets the date picker to the day of a time, and the expiry to that day's start.
    void SetDate(utl_time t);

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;

    // The kind's store.
    virtual bool Read(Record *out) = 0;
    virtual std::uint8_t Rename(const char *name) = 0;
    virtual std::uint8_t SetExpiry(utl_time expiry) = 0;
    virtual std::uint8_t Enable(bool on) = 0;
    virtual void Delete() = 0;
    // The question before Delete, and the message of a store that refuses a change.
    virtual std::uint16_t DeleteQuestion() const = 0;
    virtual std::uint16_t StoreFailedText() const = 0;
    // Fits the map to what is avoided.
    virtual void ShowOnMap() = 0;
    // The kind's own start after the common one; false ends the screen (its result is set).
    virtual bool Start() = 0;
    // Whether the avoidance exists in the store yet (a new road is made by a calculation).
    virtual bool Ready() const { return true; }

    // The controls usable once the avoidance exists.
    void EnableControls();
    void LayoutMap();
    // The picked day's start, and a message when it lies before now with "Expire on" checked.
    void DateClosed();
    // Shows a message of this screen (caption 782, OK).
    int Say(std::uint16_t text, std::uint32_t style);
    // Ends the screen with the full-screen flags as the screen below wants them.
    void Finish(int result);

    std::uint16_t m_index;
    std::uint8_t m_result_ok;
    std::uint8_t m_initialised = 0;
    utl_time m_expiry = 0xFFFFFFFF;
    HMENU m_menu = nullptr;
    std::unique_ptr<CDP_MapField> m_map;
    std::int32_t m_map_bottom_margin = 0;

private:
    utl_time PickedDayStart();
    bool ExpiresChecked();
};
