// The common base of the find screens: the criteria combo boxes above one result list, the find
// task that fills a searcher for each search in the background, the refresh of the list while it
// runs, and the commands on the chosen result. A change of category, search mode or map set is
// never applied in place: the screen stores the choice, closes and asks the find menu's open
// loop to open the screen that fits.
#pragma once

#include "STFullScreen.h"
#include "ScreenDlgs.h"

#include "CDP/CDP_BitmapField.h"
#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_SearchMaps.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_SymbolListField.h"
#include "CDP/CDP_TextListField.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Control ids and messages of every find screen.
inline constexpr int FIND_RESULTS_LIST = 155;
inline constexpr int FIND_ROUTE_DISTANCE = 179;
inline constexpr UINT FIND_WM_SEARCH_DONE = WM_APP + 10;
inline constexpr UINT FIND_REFRESH_TIMER = 4;
inline constexpr UINT FIND_REFRESH_MS = 500;

// Result commands.
inline constexpr UINT FIND_CMD_DETAILS = 32828;
inline constexpr UINT FIND_CMD_ROUTE = 32829;
inline constexpr UINT FIND_CMD_FIND_NEAR = 162;
inline constexpr UINT FIND_CMD_DELETE_RECENT = 164;
inline constexpr UINT FIND_CMD_CLEAR_RECENT = 165;
inline constexpr UINT FIND_CMD_DELETE_ALL_WPTS = 166;
inline constexpr UINT FIND_CMD_DELETE_WPT = 167;
inline constexpr UINT FIND_CMD_SAVE_WAYPOINT = 170;
inline constexpr UINT FIND_CMD_ADD_CONTACT = 174;
inline constexpr UINT FIND_CMD_MAP_SET = 133; // 133 + the map set's index, up to 148
inline constexpr UINT FIND_CMD_MAP_SET_LAST = 148;

// End codes: back to the category choice, and the whole find chain ends.
inline constexpr int FIND_END_NEW_CATEGORY = 1;
inline constexpr int FIND_END_SHOWN = 2;

// The symbol filter's values: every waypoint symbol, and no filter at all.
inline constexpr std::uint16_t FIND_ALL_SYMBOLS = 88;
inline constexpr std::uint16_t FIND_NO_SYMBOL = 133;

// The near searches stop at this many results, and a vehicle this far (metres) from where the
// last near search was made refreshes it.
inline constexpr std::uint32_t FIND_NEAR_LIMIT = 120;
inline constexpr double FIND_REFRESH_DISTANCE = 1000.0;

// Adds a found place to the handheld's contacts (key, parent): a status, 0 done. Until the
// contacts exist in this build the hook is unset and the command shows greyed.
using find_add_to_contacts_fn = int (*)(const mdb_obj_key &key, CWnd *parent);
extern find_add_to_contacts_fn find_add_to_contacts_hook;

// What the find screens and the duplicates screen share for a chosen result: its details screen
// (modal) over `screen`, which a "show on map" there ends with FIND_END_SHOWN once the result is
// shown (true when the details asked for a route instead); showing it on the main map; adding it
// to the contacts (false without the hook; a failure is told in a message box); and the "Nothing
// Selected" answer.
bool find_open_details(const find_selection_rec &rec, const utl_pos_sc &pos, std::uint8_t picker,
                       CDialog *screen);
void find_show_on_map(const find_selection_rec &rec, const utl_pos_sc &pos);
bool find_add_to_contacts(const find_selection_rec &rec, CWnd *parent);
void find_nothing_selected(CWnd *parent);
// A text for a static field: every "&" doubled, so that it shows as it is.
std::u16string find_doubled_ampersands(const std::u16string &text);
// The searcher's selected row (0 without one).
std::uint32_t find_selected_row(CDP_Searcher &searcher);
// The layout rectangle a find screen last laid its controls out for, so that a layout is redone
// only when the rectangle has changed.
struct FindLayoutArea {
    int width = 0, height = 0, top = 0;
    // Whether the rectangle differs from the last one laid out for; it is kept as that one.
    bool changed(const RECT &area) {
        const int w = area.right - area.left, h = area.bottom - area.top;
        if (w == width && h == height && area.top == top)
            return false;
        width = w;
        height = h;
        top = area.top;
        return true;
    }
    // The next layout is done whatever the rectangle.
    void forget() { width = height = 0; }
};
// Runs a popup of text-table items at the message position; the chosen command, 0 none.
struct FindMenuItem {
    UINT command;
    txt_id text;
    bool enabled;
};
UINT find_track_menu(CWnd *owner, std::span<const FindMenuItem> items);

class CFindDuplicatesDlg;

// One run of the find task: the criteria it was started with and the searcher it fills. The
// screen and the task share it; whichever lets go last deletes it, so a screen that cancels or
// closes never frees a searcher the task may still be filling.
struct FindJob {
    std::uint32_t serial = 0;
    HWND screen = nullptr;
    std::uint8_t category = 0;
    std::uint8_t mode = 0;
    std::string text; // trimmed at the right, upper case
    std::uint16_t symbol = FIND_ALL_SYMBOLS;
    std::uint32_t rows = 1; // the first block of a by-name search
    std::uint8_t radius = 0;
    CDP_SearchMaps maps;
    CDP_TypeFilter filter;
    std::unique_ptr<CDP_Searcher> searcher;
    // Written by the task before it posts, read by the screen after.
    std::uint32_t best_row = 0xFFFFFFFFu; // the row a by-name waypoint list stands on
    utl_pos_sc reference{};
    bool reference_valid = false;
    std::atomic<bool> stop{false};
};

// Runs one job on the calling thread (the find task's body, also used by tests and benchmarks).
void find_run_job(FindJob &job);

class CFindBaseDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    CFindBaseDlg(UINT template_id, int category_id, int mode_id, int text_id, int label_id,
                 int subtype_id, std::uint8_t show_sip, std::uint8_t picker,
                 std::uint8_t symbol_column, CWnd *parent, std::uint16_t symbol);
    ~CFindBaseDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void OnCancel() override;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    // Screen-specific rows below the criteria; y runs down the screen.
    virtual void LayoutExtraRows(int &y) { (void)y; }
    virtual void StartSearch(std::uint8_t quiet);
    void CancelSearch();
    void ChangeSearchMode(std::uint8_t mode, std::uint8_t force);

    // What the find menu's open loop reads after the screen closed.
    std::uint8_t GetReopen() const { return m_reopen; }
    std::uint8_t GetRouteRequested() const { return m_route_requested; }
    std::uint16_t GetSymbolFilter() const { return m_symbol; }
    std::uint16_t GetPickedIndex();

    // For the screen's callers and tests.
    std::uint8_t Category() const { return m_category; }
    std::uint8_t Mode() const { return m_mode; }
    bool IsSearching() const { return m_task != nullptr; }
    bool RestartPending() const { return m_restart_pending != 0; }
    CDP_Searcher *ShownSearcher() const { return m_shown; }
    CDP_TextListField &ResultList() { return m_list; }
    HMENU CommandMenu() const { return m_menu; }
    UINT RefreshTimer() const { return m_timer; }
    CDP_BitmapField &SymbolButton() { return m_symbol_button; }
    CDP_SymbolListField &SymbolList() { return m_symbols; }
    std::uint32_t RowsShown() const { return m_rows_shown; }
    // Another map set to search, before the screen opens.
    void SetSearchMaps(const CDP_SearchMaps &maps) { m_maps = maps; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnTimer(UINT_PTR id) override;

    void OnSearchDone(std::uint32_t serial);
    void OnCategoryChange();
    void OnModeChange();
    void OnSubtypeChange();
    void OnRouteDistanceChange();
    void OnNameEditChange();
    void OnNameSelChange();
    void OnSelectMapSet(unsigned index);

    // Result commands.
    void OnDetails();
    void OnRouteOrSelect();
    void OnFindNearSelected();
    void OnSaveAsWaypoint();
    void OnAddToContacts();
    void OnDeleteWaypoint();
    void OnDeleteAllWaypoints();
    void OnDeleteRecentItem();
    void OnClearRecentList();
    void OnListSelection();
    void OnListContextMenu();
    void OnPageKey();
    void CreateSymbolFilter();
    void OnShowSymbolList();
    void OnSymbolChosen();
    bool SymbolListShown() const;

    void Relayout();
    void ClearList();
    void BuildCommandBar();
    void AppendMapSetMenu();
    void FillCategories();
    void FillModes();
    void FillSubtypes();
    void FillRecentTexts();
    void BuildTypeFilter(CDP_TypeFilter &filter) const;
    // The shown searcher's pick, or "Nothing Selected" and false.
    bool SelectedResult(find_selection_rec *rec);
    void NothingSelected();
    std::string TypedText() const;
    bool ShowsRowsWhileRunning() const;

    CDP_TextListField m_list;
    // The waypoint-symbol filter of the waypoint screens: its label, button and list.
    CStatic m_filter_label;
    CDP_BitmapField m_symbol_button;
    CDP_SymbolListField m_symbols;
    CDropWidthComboBox m_category_combo;
    CDropWidthComboBox m_subtype_combo;
    CComboBox m_mode_combo;
    CComboBox m_text_combo;
    CComboBox m_distance;
    CStatic m_within, m_of_route;
    std::uint8_t m_category = 0;
    std::uint8_t m_mode = 2;
    std::uint8_t m_quiet = 0;
    std::uint8_t m_new_recent = 1;
    std::uint8_t m_picker;
    std::uint8_t m_route_requested = 0;
    std::uint32_t m_rows_shown = 0;
    FindLayoutArea m_laid_out;
    HMENU m_menu = nullptr;
    std::uint8_t m_picked = 0;
    CDP_SearchMapList m_map_sets;
    CDP_SearchMaps m_maps;
    std::uint32_t m_map_set = 0;
    std::uint8_t m_reopen = 0;
    std::uint8_t m_no_none_found = 0;
    // "None Found" was shown for the typed text and nothing has been found since: the keys
    // typed after it narrow a search that already found nothing.
    std::uint8_t m_none_found_shown = 0;
    std::uint16_t m_symbol;
    std::uint8_t m_symbol_column;
    int m_category_id, m_mode_id, m_text_id, m_label_id, m_subtype_id;
    CDP_Searcher *m_shown = nullptr; // owned
    std::shared_ptr<FindJob> m_job;
    std::unique_ptr<CFindDuplicatesDlg> m_duplicates;
    TCB *m_task = nullptr;
    std::uint32_t m_serial = 0;
    utl_pos_sc m_reference{};
    std::uint8_t m_reference_valid = 0;
    UINT m_timer = 0;
    std::uint8_t m_restart_pending = 0;
    std::string m_typed;
};
