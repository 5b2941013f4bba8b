// The track screens: how full the active track log is, whether it records, the saved tracks with
// a check cell that shows each on the map; saving a time span of the log as a new saved track;
// and a saved track's details with a map of it. Every change goes to the user-data store at
// once. User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_TextListField.h"
#include "CDP/CDP_ValueField.h"
#include "UTL/utl.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr UINT TRACKS_TEMPLATE = 149;
inline constexpr UINT TRACK_SAVE_TEMPLATE = 158;
inline constexpr UINT TRACK_DETAILS_TEMPLATE = 152;
inline constexpr UINT TRACKS_CMD_CLEAR = 32796;
inline constexpr UINT TRACKS_CMD_SAVE = 32797;
inline constexpr UINT TRACKS_CMD_DETAILS = 32800;
inline constexpr UINT TRACKS_CMD_DELETE = 32814;
inline constexpr UINT TRACKS_CMD_DELETE_ALL = 32813;
inline constexpr int TRACKS_RECORDING = 1145;
inline constexpr int TRACKS_LIST = 1227;
inline constexpr int TRACK_SAVE_START = 1164;
inline constexpr int TRACK_SAVE_END = 1165;
inline constexpr int TRACK_SAVE_STYLE = 1167;
inline constexpr int TRACK_SAVE_NAME = 1159;
// Item data of the time lists' entry that asks for a date and a time.
inline constexpr DWORD_PTR TRACK_SAVE_CHOOSE = 1;

// How full the active log is, in whole percent of its 10000 points; a log with points shows at
// least 1.
std::uint16_t tracks_fill_percent(std::uint16_t points);
// The percentage as the screen writes it ("01%").
std::string tracks_percent_text(std::uint16_t percent);
// The times of a track's details from its first and last point times: false (no rows) when
// either is missing or they do not rise; else the elapsed time shown (a half minute added) and
// the average speed over the distance.
bool tracks_detail_times(utl_time first, utl_time last, float metres, utl_time *elapsed,
                         float *speed);
// The text id of a track colour number.
std::uint16_t tracks_colour_text(std::uint8_t colour);

class CTracksDlg : public CSTFullScreenDialogLite {
public:
    explicit CTracksDlg(CWnd *parent);
    ~CTracksDlg() override;

    BOOL OnInitDialog() override;
    void Refresh(bool menu_only);

    CDP_TextListField &List() { return m_list; }
    HMENU Menu() const { return m_menu; }
    const CString &PercentText() const { return m_percent; }
    const CString &FreeText() const { return m_free; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;

private:
    bool Ask(std::uint16_t text);
    void DeleteAll();
    std::uint8_t SelectedTrack() const;

    CDP_TextListField m_list;
    HMENU m_menu = nullptr;
    HMENU m_context = nullptr;
    CString m_percent;
    CString m_free;
};

class CTrackSaveDlg : public CSTFullScreenDialogLite {
public:
    explicit CTrackSaveDlg(CWnd *parent);

    BOOL OnInitDialog() override;
    void FillLists();
    // The chosen time of a list's "Choose Date & Time..." goes in as its first entry.
    void TakeChosenTime(int list, utl_time time);

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnOK() override;

private:
    void Choose(int list);
};

class CTracksDlgDetails : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    CTracksDlgDetails(CWnd *parent, std::uint8_t track);
    ~CTracksDlgDetails() override;

    BOOL OnInitDialog() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    CWnd *GetMapField() override { return m_map.get(); }

    bool TimesShown() const { return m_times_shown != 0; }
    CDP_TimeField &Elapsed() { return m_elapsed; }
    CDP_ValueField &Speed() { return m_speed; }
    CDP_ValueField &Distance() { return m_distance; }

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnOK() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;

private:
    void Refresh();
    void Layout();

    std::uint8_t m_track;
    CDP_TextField m_name_label;
    CDP_TextField m_style_label;
    CDP_TextField m_shown_label;
    CDP_TextField m_start_label;
    CDP_TimeField m_start;
    CDP_TextField m_distance_label;
    CDP_ValueField m_distance;
    CDP_TextField m_elapsed_label;
    CDP_TimeField m_elapsed;
    CDP_TextField m_speed_label;
    CDP_ValueField m_speed;
    std::unique_ptr<CDP_MapField> m_map;
    std::uint8_t m_times_shown = 0;
};
