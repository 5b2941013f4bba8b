/*
 * Takes a find screen from its criteria to a list of rows. StartSearch packs category, mode, text,
 * symbol, radius and maps into a job, a background task runs it through find_run_job, and a posted
 * message brings the screen to OnSearchDone, which takes over the searcher. A serial number
 * separates the current answer from a stale one, and CancelSearch drops a job the screen no longer
 * wants. Text, subtype, distance and symbol changes search again in place, while mode, category
 * and map set changes store the new criterion, close the screen and set m_reopen. The m_shown
 * searcher feeds the list and the commands, and the list must release it before it is deleted.
 */
#include "FindBaseDlg.h"

#include "FeatureScreenBar.h"
#include "FindContacts.h"
#include "FindDuplicatesDlg.h"
#include "FindFeatureInfoDlg.h"
#include "InfoScreens.h"
#include "MapPicker.h"
#include "MapView.h"
#include "WaypointDlg.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_RecentlyFoundDatabase.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "UDB/udb.h"

#include "shell/aygshell.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// The contacts application's answer as the screens' status: 0 done, else a failure.
int add_to_contacts(const mdb_obj_key &key, CWnd *parent) {
    // Any success code counts as done, S_FALSE as much as S_OK, because FAILED tests only for
    // errors.
    return FAILED(find_add_to_contacts(key, parent)) ? 1 : 0;
}

} // namespace

// May be null: find_add_to_contacts then returns false and both menus grey the contact command.
find_add_to_contacts_fn find_add_to_contacts_hook = &add_to_contacts;

namespace {

const char kFindBaseFile[] = "FindBaseDlg.cpp";

// These values are kept in the settings and as item data of the mode list, so renumbering them
// would change the meaning of a stored mode.
constexpr std::uint8_t kModeNearCurrent = 0;
constexpr std::uint8_t kFindBaseModeByName = 2;
constexpr std::uint8_t kModeOther = 4;
constexpr std::uint8_t kModeSelectedLocation = 5;
constexpr std::uint8_t kFindBaseModeSelectedFeature = 6;
constexpr std::uint8_t kFindBaseModeNearRoute = 7;
constexpr std::uint8_t kFindBaseModeCount = 8;
constexpr std::uint8_t kCategoryWaypoints = 0;
constexpr std::uint8_t kCategoryCities = 1;
constexpr std::uint8_t kFindBaseCategoryAddresses = 3;
constexpr std::uint8_t kCategoryIntersections = 4;
constexpr std::uint8_t kCategoryRecent = 5;
// The point categories form one unbroken range, 6 to 25; point_category and the all-points filter
// rely on that.
constexpr std::uint8_t kFirstPointCategory = 6;
constexpr std::uint8_t kLastCategory = 25;

// Events of the user interface the screens follow.
constexpr CDP_EventCode kEventPosition = 3;
constexpr CDP_EventCode kEventStorageCard = 18;
constexpr CDP_EventCode kEventWaypoints = 24;

// Texts.
constexpr txt_id kFindBaseTxtCaption = 782;
constexpr txt_id kFindBaseTxtNoneFound = 1300;
constexpr txt_id kTxtNothingSelected = 1302;
constexpr txt_id kFindBaseTxtDetails = 135;
constexpr txt_id kTxtShowFound = 372;
constexpr txt_id kFindBaseTxtRoute = 336;
constexpr txt_id kFindBaseTxtSelect = 360;
constexpr txt_id kFindBaseTxtFindNear = 192;
constexpr txt_id kFindBaseTxtSaveWaypoint = 347;
constexpr txt_id kFindBaseTxtAddContact = 23;
constexpr txt_id kTxtDeleteWaypoint = 650;
constexpr txt_id kTxtDeleteAllWaypoints = 131;
constexpr txt_id kTxtDeleteRecent = 130;
constexpr txt_id kTxtClearRecent = 95;
constexpr txt_id kFindBaseTxtMenu = 264;
constexpr txt_id kTxtSelectMap = 361;
constexpr txt_id kFindBaseTxtSaveFailed = 350;
constexpr txt_id kTxtAskDeleteWaypoint = 47;
constexpr txt_id kTxtAskDeleteAll = 46;
constexpr txt_id kTxtAskClearRecent = 1287;
constexpr txt_id kTxtAllTypes = 613;
constexpr txt_id kTxtWithin = 464;
constexpr txt_id kTxtOfRoute = 289;
constexpr txt_id kTxtFilter = 187;
constexpr UINT kSymbolButtonId = 1015;
constexpr UINT kSymbolListId = 1008;
constexpr int kSymbolListWidth = 150;

// Results of the screens a command opens.
constexpr INT_PTR kFindBaseWaypointShowOnMap = 32872;

// Highlight colour of the typed text in the rows: palette colour 3.
constexpr std::uint32_t kHighlightRgb = RGB(255, 0, 0);

constexpr int kFindBaseMargin = 2;
// The picker's map starts at the zoom of the initial view setting 18.
constexpr std::uint8_t kPickerZoomSetting = 18;

// Gives a command-bar button another text.
void find_relabel_button(HWND bar, UINT command, txt_id text) {
    // A named, writable string is needed because pszText is not const; it must live until the
    // synchronous SendMessage returns.
    std::u16string label = feature_wide(txt_get(text));
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    // With only the text flag set, the button keeps its image, state and style.
    info.dwMask = TBIF_TEXT;
    info.pszText = label.data();
    ::SendMessageW(bar, TB_SETBUTTONINFOW, command, reinterpret_cast<LPARAM>(&info));
}

bool point_category(std::uint8_t c) {
    return c >= kFirstPointCategory && c <= kLastCategory;
}

// The stored criteria, the defaults where a stored value is out of its range.
std::uint8_t stored_category() {
    const std::uint8_t c = cdp_get_find_category();
    return c <= kLastCategory ? c : kCategoryWaypoints;
}
std::uint8_t stored_mode() {
    const std::uint8_t m = cdp_get_find_near_mode();
    // The fallback is the search by name, not mode 0: a stored 7 is kept, a stored 8 becomes 2.
    return m < kFindBaseModeCount ? m : kFindBaseModeByName;
}
std::uint8_t stored_radius() {
    const std::uint8_t r = cdp_get_find_setting182();
    return r < CDP_FIND_RADII ? r : 0;
}

std::u16string find_base_wide(const char *text) {
    return feature_wide(text);
}
std::string narrow(const CString &text) {
    std::unique_ptr<char[]> a(cdp_wide_to_ansi(text.GetString()));
    return a ? std::string(a.get()) : std::string();
}

// The pending map set: a screen that closes to switch map sets leaves its sets and the chosen
// index for the next screen.
struct PendingMapSet {
    CDP_SearchMapList sets;
    // Index 0 with no sets means nothing is pending, since a valid index must be below the count.
    std::uint32_t index = 0;
};
// One instance shared by all find screens, made at first use. OnSelectMapSet fills it and the next
// screen's constructor empties it.
PendingMapSet &pending_map_set() {
    static PendingMapSet pending;
    return pending;
}

// The find task: one static descriptor, and the jobs handed to the tasks made from it. A task
// takes its job by its own block, under the lock the creator holds while it records the job, so a
// task never runs another's job.
tsk_task_info g_find_info{"Find Bkgd Thread", nullptr, nullptr, 0};
// Guards the g_jobs map only. The jobs themselves are shared by screen and task without it, and
// the stop flag is atomic.
std::mutex g_jobs_lock;
std::map<TCB *, std::shared_ptr<FindJob>> g_jobs;

// Declared ahead because the descriptor below names it.
void search_task_proc();
tsk_task_desc g_find_desc{search_task_proc, nullptr, nullptr, 0, 0, 6, 1, &g_find_info};

void search_task_proc() {
    std::shared_ptr<FindJob> job;
    {
        std::lock_guard<std::mutex> lock(g_jobs_lock);
        auto it = g_jobs.find(tsk_get_current());
        if (it == g_jobs.end())
            tsk_assert_fail(kFindBaseFile, __LINE__);
        // The task now holds its own reference, so the job and its searcher survive even when the
        // screen drops its share in CancelSearch. Erasing the entry keeps the map from holding the
        // job after the task ends.
        job = std::move(it->second);
        g_jobs.erase(it);
    }
    if (!job->searcher)
        tsk_assert_fail(kFindBaseFile, __LINE__);
    find_run_job(*job);
    // A stop request unwinds the task at its next check; nothing is posted then.
    tsk_check_terminate();
    // CancelSearch raises this flag before it detaches the task, so a cancelled job that got this
    // far still posts nothing to a screen that may be gone.
    if (job->stop.load())
        return;
    // The rows the search made outlive the task.
    tsk_mem_give_all(nullptr);
    ::PostMessageW(job->screen, FIND_WM_SEARCH_DONE, job->serial, 0);
}

} // namespace

// Returns true only when the user asked for a route, which the caller must then carry out. Showing
// on the map is finished here, including closing the calling screen, and any other answer leaves
// that screen open. A zero map key means there is no map object to query, so the details are built
// from the name and position.
bool find_open_details(const find_selection_rec &rec, const utl_pos_sc &pos, std::uint8_t picker,
                       CDialog *screen) {
    std::unique_ptr<CFindFeatureInfoDlg> dlg;
    if (rec.key.map_key == 0)
        dlg = std::make_unique<CFindFeatureInfoDlg>(rec.name.c_str(), pos, picker, screen);
    else
        dlg = std::make_unique<CFindFeatureInfoDlg>(rec.key, pos, picker, screen);
    const INT_PTR r = dlg->DoModal();
    // Two codes ask for the map, that of the feature screens and that of the waypoint screen, and
    // both are handled alike.
    if (r == FEATURE_CMD_SHOW_ON_MAP || r == kFindBaseWaypointShowOnMap) {
        find_show_on_map(rec, pos);
        screen->EndDialog(FIND_END_SHOWN);
    }
    return r == FEATURE_CMD_ROUTE;
}

// False means that no contacts hook is set. A failed addition is reported to the user here and
// still returns true.
bool find_add_to_contacts(const find_selection_rec &rec, CWnd *parent) {
    if (!find_add_to_contacts_hook)
        return false;
    if (find_add_to_contacts_hook(rec.key, parent) != 0)
        cdp_do_message_box(parent, kFindBaseTxtSaveFailed, kFindBaseTxtCaption,
                           MB_OK | MB_ICONEXCLAMATION, 0, 0, 0);
    return true;
}

void find_show_on_map(const find_selection_rec &rec, const utl_pos_sc &pos) {
    if (!g_main_map_field)
        return;
    // A user waypoint is recognised by an index other than 0xFFFF together with a zero map key.
    // Its position comes from the index, so pos is not read in this case.
    if (rec.wpt != 0xFFFF && rec.key.map_key == 0) {
        g_main_map_field->ShowWaypoint(rec.wpt);
        return;
    }
    g_main_map_field->ShowPosition(pos);
    if (rec.key.map_key != 0)
        g_main_map_field->SetCursorFeature(rec.key);
}

// Gives the lowest selected row, and 0 when nothing is selected as well, so a caller that must
// tell the two apart has to test HasSelection first.
std::uint32_t find_selected_row(CDP_Searcher &searcher) {
    for (std::uint32_t r = 0; r < searcher.GetResultCount(); ++r)
        if (searcher.IsSelected(r))
            return r;
    return 0;
}

// Menus and labels take a single ampersand as the mark of a shortcut letter; doubled, it is drawn
// as one: "A&B" becomes "A&&B".
std::u16string find_doubled_ampersands(const std::u16string &text) {
    std::u16string out;
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'&')
            out.push_back(c);
    }
    return out;
}

void find_nothing_selected(CWnd *parent) {
    cdp_do_message_box(parent, kTxtNothingSelected, kFindBaseTxtCaption, MB_OK | MB_ICONEXCLAMATION,
                       0, 0, 0);
}

// Shows the menu where the current message occurred and returns the chosen command, or 0 when the
// menu was dismissed. Nothing is sent to the owner; the caller acts on the answer.
UINT find_track_menu(CWnd *owner, std::span<const FindMenuItem> items) {
    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        tsk_assert_fail(kFindBaseFile, __LINE__);
    for (const FindMenuItem &item : items)
        feature_menu_item(menu, item.command, item.text, item.enabled);
    const DWORD at = ::GetMessagePos();
    // TPM_RETURNCMD turns the BOOL result into the command id. The casts to short keep negative
    // screen coordinates: 0xFFF6 stands for -10, not 65526.
    const UINT id = static_cast<UINT>(::TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, static_cast<short>(LOWORD(at)),
        static_cast<short>(HIWORD(at)), 0, owner->m_hWnd, nullptr));
    ::DestroyMenu(menu);
    return id;
}

// Runs on the find task and touches nothing but the job. Whichever branch is taken, the searcher
// ends with a result set, empty where category and mode have no search here, so the screen gets
// its answer in the usual way.
void find_run_job(FindJob &job) {
    CDP_Searcher &s = *job.searcher;
    // The recent list ignores mode, text and filter, so it is settled before they are looked at.
    if (job.category == kCategoryRecent) {
        s.SearchRecentlyFound();
        return;
    }
    // A category without types yields an empty filter; such a search is answered with no rows
    // instead of being run.
    const bool has_filter = job.filter.GetCount() != 0;
    if (job.mode == kFindBaseModeByName) {
        if (job.category == kCategoryWaypoints)
            job.best_row = s.SearchUserByName(job.text.c_str(), job.symbol == FIND_ALL_SYMBOLS
                                                                    ? std::int16_t{-1}
                                                                    : std::int16_t(job.symbol));
        else if (job.category == kCategoryCities) {
            // The cities named by their points first; maps whose city index names its cities
            // by their own labels answer only the search of the whole city index.
            s.SearchCityNames(job.maps, job.text.c_str(), job.rows);
            if (s.GetResultCount() == 0)
                s.SearchCities(job.maps, job.text.c_str(), job.rows, nullptr);
        } else if (point_category(job.category) && has_filter)
            s.SearchCategoryByName(job.maps, job.text.c_str(), job.rows, job.filter);
        else
            s.Reset();
        return;
    }
    // These two modes measure from a moving position, so it is taken when the search runs.
    // OnSearchDone copies it to the screen, where Notify compares later positions with it.
    if (job.mode == kModeNearCurrent || job.mode == kFindBaseModeNearRoute) {
        cdp_find_near_position(&job.reference, job.mode);
        job.reference_valid = true;
    }
    if (job.category == kCategoryWaypoints) {
        // "All symbols" is passed as 0xFFFF here and as -1 to the by-name search, the same 16 bits
        // in two signednesses.
        s.SearchUserNear(job.symbol == FIND_ALL_SYMBOLS ? std::uint16_t{0xFFFF} : job.symbol);
    } else if ((job.category == kCategoryCities || point_category(job.category)) && has_filter) {
        // Along the route the stored radius index is converted to metres; the other proximity
        // modes have no radius.
        if (job.mode == kFindBaseModeNearRoute)
            s.SearchAlongRoute(job.maps, FIND_NEAR_LIMIT, job.filter, job.text.c_str(),
                               static_cast<std::uint32_t>(cdp_find_radius_metres(job.radius)));
        else
            s.SearchNearCategory(job.maps, FIND_NEAR_LIMIT, job.filter, job.text.c_str());
    } else {
        // Addresses and intersections come here, as do categories with an empty filter.
        s.Reset();
    }
}

// Settles every criterion before there is a window: stored values are checked, written back if
// they had to be corrected, and the map set is taken from a closing screen or from the defaults. A
// criterion changed in the settings therefore takes effect by opening a new screen.
CFindBaseDlg::CFindBaseDlg(UINT template_id, int category_id, int mode_id, int text_id,
                           int label_id, int subtype_id, std::uint8_t show_sip, std::uint8_t picker,
                           std::uint8_t symbol_column, CWnd *parent, std::uint16_t symbol)
    : CSTFullScreenDialogLite(template_id, parent), m_list(0x202, FEATURE_COLOURS, 1),
      m_symbol_button(0x0E0E, symbol), m_symbols(1, true), m_picker(picker), m_symbol(symbol),
      m_symbol_column(symbol_column), m_category_id(category_id), m_mode_id(mode_id),
      m_text_id(text_id), m_label_id(label_id), m_subtype_id(subtype_id) {
    // Events may arrive from here on, before the window exists, which is why Notify tests m_hWnd
    // for the storage card and waypoint events.
    cdp_observer_attach(this);
    if (symbol_column)
        m_list.AddColumn(CDP_LIST_SYMBOL, false);
    m_list.AddColumn(CDP_LIST_TEXT, false);
    m_list.AddColumn(CDP_LIST_FOUND_ITEM, false);
    // Stored criteria outside their ranges are put back to the defaults, for every reader.
    m_category = stored_category();
    m_mode = stored_mode();
    if (m_category != cdp_get_find_category())
        cdp_set_find_category(m_category);
    if (m_mode != cdp_get_find_near_mode())
        cdp_set_find_near_mode(m_mode);
    if (stored_radius() != cdp_get_find_setting182())
        cdp_set_find_setting182(stored_radius());
    PendingMapSet &pending = pending_map_set();
    // With nothing pending this compares 0 with a count of 0 and falls through to the defaults.
    if (pending.index < pending.sets.GetCount()) {
        m_map_sets = pending.sets;
        m_map_set = pending.index;
    } else {
        cdp_find_default_map_sets(&m_map_sets);
        m_map_set = 0;
    }
    // Emptied whether it was used or not, so a handover serves one screen and does not reach a
    // later one.
    pending.index = 0;
    pending.sets.Clear();
    // With no map set at all, m_maps stays as it was constructed.
    if (m_map_set < m_map_sets.GetCount())
        m_maps = *m_map_sets.Get(m_map_set);
    SetFullScreen(1);
    SetFullScreenFlags(show_sip ? 0 : ST_FS_SIPDOWN, 0);
}

// The order matters. Detaching first keeps an event from starting another search, cancelling then
// clears m_shown if it points into the running job, and the duplicates screen, which was given
// m_shown, goes before that searcher is deleted.
CFindBaseDlg::~CFindBaseDlg() {
    cdp_observer_detach(this);
    CancelSearch();
    m_duplicates.reset();
    // The list lets go of the searcher before it goes (the list outlives this body).
    m_list.SetSearcher(nullptr, CDP_LIST_REFRESH);
    delete m_shown;
    if (m_menu)
        ::DestroyMenu(m_menu);
}

// ---------------------------------------------------------------------------------------------
// Set-up and layout

BOOL CFindBaseDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // Controls must be attached before anything fills or measures them. The search comes last
    // because its row count is taken from the laid-out list, and FillSubtypes ends with the
    // layout.
    if (!m_list.SubclassDlgItem(FIND_RESULTS_LIST, this))
        tsk_assert_fail(kFindBaseFile, __LINE__);
    // The category list is required, unlike the mode, text, label and subtype controls, where an
    // id of 0 means the screen has none.
    if (!m_category_combo.SubclassDlgItem(m_category_id, this))
        tsk_assert_fail(kFindBaseFile, __LINE__);
    if (m_subtype_id && !m_subtype_combo.SubclassDlgItem(m_subtype_id, this))
        tsk_assert_fail(kFindBaseFile, __LINE__);
    if ((m_mode_id && !m_mode_combo.SubclassDlgItem(m_mode_id, this)) ||
        (m_text_id && !m_text_combo.SubclassDlgItem(m_text_id, this)) ||
        (m_label_id && !GetDlgItem(m_label_id)))
        tsk_assert_fail(kFindBaseFile, __LINE__);
    if (m_category == kCategoryWaypoints)
        CreateSymbolFilter();
    BuildCommandBar();
    FillCategories();
    FillModes();
    FillSubtypes();
    // Set before StartSearch, since the line count of a row bears on the visible row count given
    // to the job.
    if (m_category == kFindBaseCategoryAddresses || m_category == kCategoryIntersections)
        m_list.SetLineCount(2, false);
    StartSearch(0);
    if (m_text_id) {
        FillRecentTexts();
        GetDlgItem(m_text_id)->SetFocus();
        // FALSE keeps the focus on the text field set just above.
        return FALSE;
    }
    return TRUE;
}

// Skipped categories make list positions differ from category ids, so the id travels as item data.
// Called again after a refused change, it also puts the selection back on m_category.
void CFindBaseDlg::FillCategories() {
    CComboBox &box = m_category_combo;
    box.ResetContent();
    for (unsigned i = 0; i < CDP_FIND_CATEGORIES; ++i) {
        const cdp_find_cat_rec *rec = cdp_find_category_at(i);
        if (!rec || rec->id == 2 || !cdp_find_category_enabled(rec->id, 0xFFFFFFFFu))
            continue;
        const int item = box.AddString(find_base_wide(txt_get(rec->list_text)).c_str());
        box.SetItemData(item, rec->id);
        if (rec->id == m_category)
            box.SetCurSel(item);
    }
}

// Lists the modes usable for the current category that also have a text. A mode without either
// leaves no gap, so the mode number is kept as item data and not derived from the position.
void CFindBaseDlg::FillModes() {
    if (!m_mode_id)
        return;
    auto *box = &m_mode_combo;
    box->ResetContent();
    for (std::uint8_t mode = 0; mode < kFindBaseModeCount; ++mode) {
        if (!cdp_find_near_mode_usable(m_category, mode))
            continue;
        // Zeroed so that a mode for which no text is written reads as empty and is skipped.
        char text[80] = {};
        cdp_find_mode_text(mode, text, sizeof text);
        if (text[0] == 0)
            continue;
        const int item = box->AddString(find_base_wide(text).c_str());
        box->SetItemData(item, mode);
        if (mode == m_mode)
            box->SetCurSel(item);
    }
}

void CFindBaseDlg::FillSubtypes() {
    if (!m_subtype_id)
        return;
    const cdp_find_cat_rec *rec = cdp_find_category(m_category);
    CComboBox &box = m_subtype_combo;
    // The subtype list makes sense for a point category with a single type that covers less than
    // the full 32-bit mask; in other cases it is hidden.
    if (point_category(m_category) && rec->type_count == 1 && rec->subtypes != 0xFFFFFFFFu) {
        box.ResetContent();
        if (rec->type >= CDP_FIND_ALL_POINTS)
            tsk_assert_fail(kFindBaseFile, __LINE__);
        const int all = box.AddString(find_base_wide(txt_get(kTxtAllTypes)).c_str());
        // The first entry carries the mask of all subtypes, so the selected item data can be used
        // as a filter mask without a special case.
        box.SetItemData(all, rec->subtypes);
        CDP_SearchMaps first;
        mdb_obj_key map{};
        if (cdp_find_default_map_set(&first) && first.GetCount() != 0)
            first.GetMapObjectKey(&map, 0);
        // One entry per set bit: a mask of binary 101 tries 1 and 4. With no map to ask, the zero
        // key ends the loop before it starts and only the "all" entry remains.
        for (unsigned bit = 0; bit < 32 && map.map_key != 0; ++bit) {
            const std::uint32_t mask = 1u << bit;
            if ((rec->subtypes & mask) == 0 || !cdp_find_category_enabled(m_category, mask))
                continue;
            // The map's name of the subtype: the category block asks for one type and one bit.
            const std::uint16_t type = rec->type;
            const char *name = nullptr;
            mdb_attr_cat_blk blk{0, 1, &type, &mask, 1, nullptr, &name};
            std::uint16_t count = 0;
            mdb_attr_req req{127, &blk, &count};
            // A copy is altered so that the map's own key is intact for the next bit.
            mdb_obj_key key = map;
            key.type = 0x1B;
            if (mdb_obj_attr_query(&key, 1, &req) != 0 || count == 0 || !name || !name[0]) {
                // A map whose subtype name cannot be read leaves that subtype out.
                err_log("Find: no name of subtype %u of type 0x%X", bit, rec->type);
                continue;
            }
            const int item = box.AddString(find_base_wide(name).c_str());
            box.SetItemData(item, mask);
        }
        // If the remembered mask is no longer in the list, the selection falls back to entry 0,
        // all subtypes.
        const std::uint32_t current = cdp_find_category_subtypes(m_category);
        int select = 0;
        for (int i = 0; i < box.GetCount(); ++i)
            if (box.GetItemData(i) == current)
                select = i;
        box.SetCurSel(select);
        // Two entries would be "all" and a single subtype, which is no choice. Relayout uses the
        // same limit when it reserves the space.
        box.ShowWindow(box.GetCount() > 2 ? SW_SHOW : SW_HIDE);
    } else {
        box.ShowWindow(SW_HIDE);
    }
    // The area has not changed but the controls have; without forgetting it, Relayout would return
    // early.
    m_laid_out.forget();
    Relayout();
}

// Rebuilds the drop-down while the user may be typing in the same control.
void CFindBaseDlg::FillRecentTexts() {
    auto *box = &m_text_combo;
    char names[CDP_RECENT_NAMES * (CDP_RECENT_LEN + 1)] = {};
    cdp_settings_get_recent_names(names);
    CString edit;
    // ResetContent empties the edit part of the combo box too, so text and selection are saved
    // first. The selection comes packed, start in the low word and end in the high word.
    box->GetWindowText(edit);
    const DWORD caret = box->GetEditSel();
    box->ResetContent();
    bool listed = false;
    const std::u16string typed(edit.GetString());
    for (unsigned i = 0; i < CDP_RECENT_NAMES; ++i) {
        const char *name = names + i * (CDP_RECENT_LEN + 1);
        if (name[0] == 0)
            continue;
        const std::u16string w = find_base_wide(name);
        box->AddString(w.c_str());
        listed = listed || w == typed;
    }
    if (!listed)
        box->SetWindowText(edit);
    box->SetEditSel(LOWORD(caret), HIWORD(caret));
}

void CFindBaseDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    Relayout();
}

LRESULT CFindBaseDlg::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    const LRESULT r = CSTFullScreenDialogLite::WindowProc(msg, w, l);
    // The input panel moves the layout rectangle without resizing the screen.
    if (msg == WM_SETTINGCHANGE && m_hWnd)
        Relayout();
    return r;
}

// Places the rows from top to bottom, with y as the top of the next free row. Rows that do not
// apply to this screen are skipped, and the result list gets whatever height is left.
void CFindBaseDlg::Relayout() {
    RECT area;
    GetLayoutRect(&area);
    const int width = area.right - area.left, height = area.bottom - area.top;
    // Size messages can come before the controls are attached; without the list window there is
    // nothing to place yet.
    if (width <= 0 || height <= 0 || !m_list.GetSafeHwnd())
        return;
    // An unchanged area is not laid out again, so code that shows or hides a row must call
    // m_laid_out.forget() first.
    if (!m_laid_out.changed(area))
        return;
    auto height_of = [](CWnd *w) {
        CRect r;
        w->GetWindowRect(&r);
        return r.Height();
    };
    const int left = area.left + kFindBaseMargin, right = area.right - kFindBaseMargin;
    int y = area.top + kFindBaseMargin;
    const int row = height_of(&m_category_combo);
    int category_right = right;
    if (m_symbol_button.GetSafeHwnd()) {
        // The filter's label ends the category row and its button the mode row.
        CClientDC dc(this);
        const CSize label = dc.GetTextExtent(feature_wide(txt_get(kTxtFilter)).c_str());
        // In an area from 0 to 240 with a label 30 wide, right is 238, the label starts at 208 and
        // the category list ends at 206, one margin before it.
        const int label_left = right - label.cx;
        const int row_h = height_of(&m_category_combo);
        m_filter_label.MoveWindow(label_left, y + (row_h - label.cy) / 2, label.cx, label.cy);
        m_symbol_button.MoveWindow(label_left, y + row_h + kFindBaseMargin, right - label_left,
                                   row_h);
        category_right = label_left - kFindBaseMargin;
        // The symbol list drops below both rows, aligned to the right edge, and keeps at least one
        // row of height when the area is very low.
        m_symbols.MoveWindow(right - kSymbolListWidth, y + 2 * row_h + 2 * kFindBaseMargin,
                             kSymbolListWidth, std::max(row_h, int(area.bottom) - y - 2 * row_h));
    }
    if (m_subtype_id && m_subtype_combo.GetCount() > 2) {
        // The two lists share the row: for an area from 0 to 240 the category takes 2 to 118 and
        // the subtype 120 to 238.
        const int centre = (area.left + area.right) / 2;
        m_subtype_combo.MoveWindow(centre, y, right - centre, row);
        category_right = centre - kFindBaseMargin;
        // Each closed box has half the row, but its drop-down may use the full width; the
        // subtype's opens aligned to the right so that it stays on the screen.
        m_category_combo.m_drop_width = right - left;
        m_subtype_combo.m_drop_width = right - left;
        m_subtype_combo.m_drop_align_right = 1;
    }
    m_category_combo.MoveWindow(left, y, category_right - left, row);
    y += row + kFindBaseMargin;
    if (m_mode_id) {
        CWnd *mode = GetDlgItem(m_mode_id);
        mode->MoveWindow(left, y, category_right - left, height_of(mode));
        y += height_of(mode) + kFindBaseMargin;
    }
    if (m_mode == kFindBaseModeNearRoute && point_category(m_category)) {
        // These controls are made the first time the row is needed; later layouts find the window
        // and only move it, keeping the user's selection.
        if (!m_distance.GetSafeHwnd()) {
            m_within.Create(find_base_wide(txt_get(kTxtWithin)).c_str(),
                            WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(0, 0, 1, 1), this, 0xFFFF);
            m_distance.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(0, 0, 60, 7 * 18),
                              this, FIND_ROUTE_DISTANCE);
            m_of_route.Create(find_base_wide(txt_get(kTxtOfRoute)).c_str(),
                              WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(0, 0, 1, 1), this, 0xFFFF);
            for (unsigned i = 0; i < CDP_FIND_RADII; ++i) {
                const int item =
                    m_distance.AddString(find_base_wide(cdp_find_radius_text(i)).c_str());
                m_distance.SetItemData(item, i);
            }
            m_distance.SetCurSel(stored_radius());
        }
        CClientDC dc(this);
        auto text_width = [&](CWnd &w) {
            CString t;
            w.GetWindowText(t);
            return dc.GetTextExtent(t).cx;
        };
        int widest = 0;
        for (unsigned i = 0; i < CDP_FIND_RADII; ++i)
            widest = std::max<int>(
                widest, dc.GetTextExtent(find_base_wide(cdp_find_radius_text(i)).c_str()).cx);
        // The drop button, the box's border and the text's inset on each side.
        const int box_w = widest + ::GetSystemMetrics(SM_CXVSCROLL) + 8;
        const int w1 = text_width(m_within), w2 = text_width(m_of_route);
        // The group is centred as one: widths of 40, 70 and 50 with two margins make 164, so in an
        // area from 0 to 240 it starts at 38.
        const int total = w1 + box_w + w2 + 2 * kFindBaseMargin;
        int x = (area.left + area.right - total) / 2;
        const int box_h = height_of(&m_category_combo);
        const int label_h = dc.GetTextExtent(u"Ag").cy;
        m_within.MoveWindow(x, y + (box_h - label_h) / 2, w1, label_h);
        x += w1 + kFindBaseMargin;
        m_distance.MoveWindow(x, y, box_w, box_h);
        x += box_w + kFindBaseMargin;
        m_of_route.MoveWindow(x, y + (box_h - label_h) / 2, w2, label_h);
        y += box_h + kFindBaseMargin;
    }
    if (m_text_id) {
        CWnd *text = GetDlgItem(m_text_id);
        const int h = height_of(text);
        int x = left;
        if (m_label_id) {
            CWnd *label = GetDlgItem(m_label_id);
            CString t;
            label->GetWindowText(t);
            CClientDC dc(this);
            const CSize size = dc.GetTextExtent(t);
            label->MoveWindow(left, y + (h - size.cy) / 2, size.cx, size.cy);
            x = left + size.cx + kFindBaseMargin;
        }
        text->MoveWindow(x, y, right - x, h);
        y += h + kFindBaseMargin;
    }
    // A derived screen adds its own rows here and must advance y past them, or the list will cover
    // them.
    LayoutExtraRows(y);
    // With the input panel up, the rows can use up the whole area; the height is then 0, not
    // negative.
    m_list.MoveWindow(left, y, right - left, std::max(0, int(area.bottom) - kFindBaseMargin - y));
}

// ---------------------------------------------------------------------------------------------
// The find task

std::string CFindBaseDlg::TypedText() const {
    // Gives the text in the form the searches and the recent names use: trailing spaces removed
    // and letters in capitals, so "st. john  " becomes "ST. JOHN". Leading and inner spaces stay.
    // A screen without a text field answers empty.
    if (!m_text_id)
        return {};
    CString text;
    GetDlgItem(m_text_id)->GetWindowText(text);
    std::string s = narrow(text);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// StartSearch spells out the same condition for its "searching" row, so the two must change
// together.
bool CFindBaseDlg::ShowsRowsWhileRunning() const {
    // The proximity finds publish rows as they go; the by-name ones only when done.
    return m_mode != kFindBaseModeByName &&
           (m_category == kCategoryCities || point_category(m_category));
}

// Builds the type and mask pairs of the search from the category table and the subtype list. It
// reads the combo box, so it runs on the screen's thread while the job is prepared, not in the
// task.
void CFindBaseDlg::BuildTypeFilter(CDP_TypeFilter &filter) const {
    filter.Clear();
    const cdp_find_cat_rec *rec = cdp_find_category(m_category);
    // Leaves the filter empty, which find_run_job takes as "no category search possible".
    if (rec->type_count == 0 && rec->type == 0)
        return;
    auto add_types = [&filter](const cdp_find_cat_rec *r, std::uint32_t mask) {
        // A category with one type uses the mask passed in. One with several types uses its own
        // mask table, or all 32 bits for each type when it has none.
        if (r->type_count < 2) {
            filter.Add(r->type, mask);
            return;
        }
        for (unsigned i = 0; i < r->type_count; ++i)
            filter.Add(r->types[i], r->masks ? r->masks[i] : 0xFFFFFFFFu);
    };
    // The all-points category is the union of the others in the range. Categories with the same
    // special type are passed over, since that value is not a real type to filter by.
    if (rec->type >= CDP_FIND_ALL_POINTS) {
        for (std::uint8_t c = kFirstPointCategory; c <= kLastCategory; ++c) {
            const cdp_find_cat_rec *r = cdp_find_category(c);
            if (r->type < CDP_FIND_ALL_POINTS)
                add_types(r, r->subtypes);
        }
        return;
    }
    // The table's full mask holds unless a subtype entry is selected; the "all" entry carries that
    // same mask.
    std::uint32_t mask = rec->subtypes;
    int selected = -1;
    if (m_subtype_id && m_subtype_combo.GetSafeHwnd()) {
        selected = m_subtype_combo.GetCurSel();
        if (selected >= 0)
            mask = static_cast<std::uint32_t>(m_subtype_combo.GetItemData(selected));
    }
    // For category 12 the third list entry stands for two type and mask pairs that one mask cannot
    // express. The test goes by position, so it depends on the order in which FillSubtypes adds
    // the entries.
    if (m_category == 12 && selected == 2) {
        filter.Add(0x2F, 0x400002);
        filter.Add(0x2E, 0x40);
        return;
    }
    // The 0 is not used: with more than one type, add_types takes the masks from the table.
    if (rec->type_count > 1)
        add_types(rec, 0);
    else
        filter.Add(rec->type, mask);
}

// A loud search (quiet 0) clears the list and shows progress; a quiet one leaves the old rows
// until the new ones are ready. If a task is still running, a loud request is remembered and
// repeated by OnSearchDone, while a quiet one is dropped. Callers that want the new criteria at
// once call CancelSearch first.
void CFindBaseDlg::StartSearch(std::uint8_t quiet) {
    if (m_task) {
        if (!quiet)
            m_restart_pending = 1;
        return;
    }
    m_quiet = quiet;
    auto job = std::make_shared<FindJob>();
    job->searcher = std::make_unique<CDP_Searcher>();
    // A fresh serial for each job lets OnSearchDone ignore a message still queued from an earlier
    // task.
    job->serial = ++m_serial;
    job->screen = m_hWnd;
    job->category = m_category;
    job->mode = m_mode;
    m_typed = TypedText();
    job->text = m_typed;
    job->symbol = m_symbol;
    // At least one row is requested, even when the list has no height yet.
    job->rows = std::max<std::uint32_t>(1, m_list.GetVisibleRows(true));
    job->radius = stored_radius();
    job->maps = m_maps;
    BuildTypeFilter(job->filter);
    // The proximity searches mark the typed text within the rows; a search by name clears the
    // highlight.
    m_list.SetHighlightText(m_mode == kFindBaseModeByName
                                ? CString()
                                : CString(find_base_wide(m_typed.c_str()).c_str()),
                            kHighlightRgb);
    if (!quiet) {
        ClearList();
        const bool searching_row = m_mode != kFindBaseModeByName &&
                                   (m_category == kCategoryCities || point_category(m_category));
        // The list lets go of the old searcher before it is deleted below.
        m_list.SetSearcher(nullptr, searching_row ? CDP_LIST_SEARCHING : 0);
        delete m_shown;
        m_shown = nullptr;
    }
    g_find_info.arg = this;
    {
        std::lock_guard<std::mutex> lock(g_jobs_lock);
        m_task = tsk_create(&g_find_desc);
        if (!m_task)
            tsk_assert_fail(kFindBaseFile, __LINE__);
        g_jobs[m_task] = job;
    }
    // The screen keeps its own share so that OnTimer can read the growing result and CancelSearch
    // can raise the stop flag.
    m_job = std::move(job);
    // A quiet search starts no refresh timer, so its partial rows are not shown.
    if (!quiet) {
        if (m_timer)
            KillTimer(m_timer);
        m_timer = static_cast<UINT>(SetTimer(FIND_REFRESH_TIMER, FIND_REFRESH_MS, nullptr));
        m_rows_shown = 0;
    }
}

// Drops the running search without waiting for it to end, and does nothing when none runs.
// Afterwards StartSearch begins at once instead of queuing.
void CFindBaseDlg::CancelSearch() {
    if (!m_task)
        return;
    // The task is asked to stop and let go: it unwinds at its next wait or check and frees the
    // job (its searcher with it) when it ends. Nothing it made is read here any more.
    m_job->stop.store(true);
    tsk_stop_detach(m_task);
    m_task = nullptr;
    // While rows are shown as they arrive, m_shown points at the job's searcher, which the job
    // owns; left set, it would be deleted a second time later. An older finished searcher stays in
    // m_shown, still owned by the screen.
    if (m_shown == m_job->searcher.get())
        m_shown = nullptr;
    if (m_list.GetSafeHwnd())
        m_list.SetSearcher(nullptr, 0);
    m_job.reset();
    if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
}

void CFindBaseDlg::ClearList() {
    m_list.RemoveRows(true);
}

// Shows the rows found so far while a proximity search is still running. Searches by name and
// quiet ones get no interim display.
void CFindBaseDlg::OnTimer(UINT_PTR id) {
    if (id != FIND_REFRESH_TIMER || id != m_timer) {
        CSTFullScreenDialogLite::OnTimer(id);
        return;
    }
    if (!m_job || !ShowsRowsWhileRunning())
        return;
    CDP_Searcher *working = m_job->searcher.get();
    const std::uint32_t count = working->GetResultCount();
    // Refreshes only when rows were added, 3 then 5 but not 3 then 3, and only while the list
    // stands at its top, so that a user who has scrolled down is not disturbed.
    if (count <= m_rows_shown || m_list.GetFirstRow() != 0)
        return;
    if (m_shown != nullptr && m_shown != working)
        return;
    m_list.SetSearcher(working, m_rows_shown == 0 ? 0x0F : 0x1F);
    m_rows_shown = count;
    // Borrowed, not owned: the job still holds this searcher. CancelSearch and OnSearchDone
    // recognise the case by comparing the two pointers.
    m_shown = working;
}

// Takes the finished searcher from the job and makes it the list's source. The list is switched
// first and the previous searcher deleted after, so the list does not point at freed rows.
void CFindBaseDlg::OnSearchDone(std::uint32_t serial) {
    if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    // The message was posted, so its search may have been cancelled or replaced in the meantime; a
    // differing serial gives that away.
    if (!m_task || !m_job || serial != m_job->serial)
        return;
    tsk_kill(m_task);
    m_task = nullptr;
    std::shared_ptr<FindJob> job = std::move(m_job);
    if (!job->searcher)
        tsk_assert_fail(kFindBaseFile, __LINE__);
    // Ownership passes from the job to the screen here; otherwise the rows would go with the job
    // at the end of this method.
    CDP_Searcher *working = job->searcher.release();
    if (job->reference_valid) {
        m_reference = job->reference;
        m_reference_valid = 1;
    }
    // The row to scroll into view, or -1 to leave the list where it is.
    std::int32_t keep = -1;
    if (m_mode == kFindBaseModeByName && m_category == kCategoryWaypoints) {
        // The by-name waypoint list stands on the row the typed text names.
        if (job->best_row < working->GetResultCount()) {
            working->SelectResult(job->best_row);
            keep = static_cast<std::int32_t>(job->best_row);
        }
    } else if (m_shown && m_shown != working && m_shown->HasSelection()) {
        // The user's selection is carried over to the new rows. Only a quiet refresh also looks up
        // its row, so that the selected place stays in sight when the order has changed.
        working->CopySelectionFrom(m_shown);
        if (m_quiet)
            for (std::uint32_t r = 0; r < working->GetResultCount(); ++r)
                if (working->IsSelected(r)) {
                    keep = static_cast<std::int32_t>(r);
                    break;
                }
    }
    std::uint32_t flags = 7;
    if (m_rows_shown != 0 && !m_quiet)
        flags = 0x17;
    // The old rows are removed only now, when their replacement is at hand, so a refresh shows no
    // empty list in between.
    if (m_quiet)
        ClearList();
    m_list.SetSearcher(working, flags);
    if (keep >= 0 && !m_list.IsRowVisible(keep))
        m_list.EnsureVisible(keep, true);
    // Must be worked out before m_shown is replaced below.
    const bool none_shown_before = m_shown == nullptr || m_shown == working;
    if (m_shown != working)
        delete m_shown;
    m_shown = working;
    // The message is for a loud search that ended with nothing after nothing was on display. A
    // quiet refresh, rows already shown by the timer or a raised m_no_none_found keep it away.
    const bool none_found = none_shown_before && !m_quiet && working->GetResultCount() == 0 &&
                            !m_no_none_found && m_rows_shown == 0;
    // Suppresses one message; the next search may report again.
    m_no_none_found = 0;
    if (working->GetResultCount() != 0)
        m_none_found_shown = 0;
    else if (none_found)
        m_none_found_shown = 1;
    if (none_found)
        cdp_do_message_box(this, kFindBaseTxtNoneFound, kFindBaseTxtCaption,
                           MB_OK | MB_ICONEXCLAMATION, 0, 0, 0);
    // A loud request came while this search ran, for instance after a waypoint change. It starts
    // only now that the task is gone and m_shown is settled.
    if (m_restart_pending) {
        m_restart_pending = 0;
        StartSearch(0);
    }
}

void CFindBaseDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    switch (code) {
    case kEventPosition:
        if (m_reference_valid) {
            utl_pos_sc now{};
            cdp_find_near_position(&now, m_mode);
            float distance = 0, bearing = 0;
            nav_geo_dist(&now, &m_reference, &distance, &bearing);
            // The reference moves only when a search completes, so several small steps add up
            // until together they exceed the limit. The refresh is quiet, and is skipped if a
            // search is running.
            if (distance > FIND_REFRESH_DISTANCE)
                StartSearch(1);
        }
        break;
    case kEventStorageCard:
        if (m_hWnd)
            OnCancel();
        break;
    case kEventWaypoints:
        if (m_hWnd)
            StartSearch(0);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Criteria

void CFindBaseDlg::ChangeSearchMode(std::uint8_t mode, std::uint8_t force) {
    // Choosing the current mode again does nothing unless forced. The force serves "find near
    // selected", where the mode may stay the same while the selected feature is a new one.
    if ((mode == m_mode && !force) || !cdp_find_near_mode_usable(m_category, mode))
        return;
    if (mode == kModeOther) {
        // Another point: picked on a map of its own, in plain pick mode.
        CancelSearch();
        // 0xFFFF means that no place was picked; a DoModal result of -1 also becomes 0xFFFF in 16
        // bits.
        const auto picked =
            static_cast<std::uint16_t>(CMapPicker(this, 0, 0, 0, kPickerZoomSetting).DoModal());
        if (picked == 0xFFFF) {
            // The list already shows the entry the user tapped, so it is filled again to return to
            // m_mode, and the search cancelled above is started anew.
            FillModes();
            StartSearch(0);
            return;
        }
        OnCancel();
        // Mode 4 is an action and is not stored: after picking index 12, the stored location is 12
        // and the stored mode is 5, from which the next screen searches.
        cdp_find_set_selected_location(picked);
        cdp_set_find_near_mode(kModeSelectedLocation);
        m_reopen = 1;
        return;
    }
    CancelSearch();
    OnCancel();
    cdp_set_find_near_mode(mode);
    m_reopen = 1;
}

void CFindBaseDlg::OnModeChange() {
    auto *box = &m_mode_combo;
    const int item = box->GetCurSel();
    if (item >= 0)
        ChangeSearchMode(static_cast<std::uint8_t>(box->GetItemData(item)), 0);
}

void CFindBaseDlg::OnCategoryChange() {
    const int item = m_category_combo.GetCurSel();
    if (item < 0)
        return;
    const auto category = static_cast<std::uint8_t>(m_category_combo.GetItemData(item));
    if (category == m_category)
        return;
    // A mode out of range means that the category has no usable mode now; the user is told so and
    // the list goes back to the old category.
    const std::uint8_t mode = cdp_find_near_mode_default(category);
    if (mode < kFindBaseModeCount) {
        CancelSearch();
        OnCancel();
        // Category and mode are stored together, because the current mode need not be usable for
        // the new category.
        cdp_set_find_category(category);
        cdp_set_find_near_mode(mode);
        m_reopen = 1;
        return;
    }
    cdp_do_message_box(this, kFindBaseTxtNoneFound, cdp_find_category(category)->list_text,
                       MB_OK | MB_ICONINFORMATION, 0, 0, 0);
    FillCategories();
}

void CFindBaseDlg::OnSubtypeChange() {
    const int item = m_subtype_combo.GetCurSel();
    if (item < 0)
        return;
    cdp_find_set_category_subtypes(m_category,
                                   static_cast<std::uint32_t>(m_subtype_combo.GetItemData(item)));
    // Without the cancel, StartSearch would only queue itself behind the search for the old
    // subtype.
    CancelSearch();
    ClearList();
    StartSearch(0);
}

void CFindBaseDlg::OnRouteDistanceChange() {
    const int item = m_distance.GetCurSel();
    if (item < 0)
        return;
    const auto radius = static_cast<std::uint32_t>(m_distance.GetItemData(item));
    if (radius == stored_radius() || radius >= CDP_FIND_RADII)
        return;
    // Stored before searching, since StartSearch takes the radius from the settings and not from
    // the list.
    cdp_set_find_setting182(static_cast<std::uint8_t>(radius));
    CancelSearch();
    ClearList();
    StartSearch(0);
}

// Runs at each change of the typed text: it keeps the recent names up to date and restarts the
// search. One typed word passes through many stages, and m_new_recent marks where a new entry
// begins.
void CFindBaseDlg::OnNameEditChange() {
    const std::string text = TypedText();
    if (text.size() < 3) {
        char newest[CDP_RECENT_LEN + 1] = {};
        cdp_settings_get_recent_name(newest);
        // With MAIN as the newest name and MA typed, MA does not contain MAIN, so the next text of
        // three letters counts as a new entry.
        if (text.empty() || newest[0] == 0 || text.find(newest) == std::string::npos)
            m_new_recent = 1;
    } else {
        // The first text of three or more letters passes 0 and clears the mark, the longer ones
        // after it pass 1: MAI gives 0, then MAIN gives 1.
        cdp_settings_add_recent_name(text.c_str(), m_new_recent ? 0 : 1);
        m_new_recent = 0;
        FillRecentTexts();
    }
    CancelSearch();
    // The user has already been told that nothing was found; further letters do not bring the
    // message up again until a search has rows.
    if (m_none_found_shown)
        m_no_none_found = 1;
    StartSearch(0);
}

void CFindBaseDlg::OnNameSelChange() {
    auto *box = &m_text_combo;
    const int item = box->GetCurSel();
    if (item < 0)
        return;
    CString text;
    // At CBN_SELCHANGE the edit part still holds the old text, so the choice is read from the list
    // and written there before OnNameEditChange reads it.
    box->GetLBText(item, text);
    box->SetWindowText(text);
    // The name is recorded here, so OnNameEditChange must not take it for the start of another
    // entry.
    m_new_recent = 0;
    cdp_settings_add_recent_name(narrow(text).c_str(), 0);
    OnNameEditChange();
}

void CFindBaseDlg::OnSelectMapSet(unsigned index) {
    if (index >= m_map_sets.GetCount() || index == m_map_set)
        return;
    CancelSearch();
    OnCancel();
    // The list goes along with the index, because the index has a meaning only within this very
    // list.
    pending_map_set().index = index;
    pending_map_set().sets = m_map_sets;
    m_reopen = 1;
}

// ---------------------------------------------------------------------------------------------
// Commands

void CFindBaseDlg::BuildCommandBar() {
    if (!info_empty_command_bar(m_hWnd))
        tsk_assert_fail(kFindBaseFile, __LINE__);
    const HWND bar = CommandBarWindow();
    m_menu = ::CreatePopupMenu();
    if (!bar || !m_menu)
        tsk_assert_fail(kFindBaseFile, __LINE__);
    const bool contacts = find_add_to_contacts_hook != nullptr;
    // The map set choice is offered for searches by name, addresses and intersections; the
    // proximity searches of other categories have no such entry.
    if (m_map_sets.GetCount() > 0 &&
        (m_mode == kFindBaseModeByName || m_category == kFindBaseCategoryAddresses ||
         m_category == kCategoryIntersections)) {
        AppendMapSetMenu();
        ::AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
    }
    feature_menu_item(m_menu, FIND_CMD_FIND_NEAR, kFindBaseTxtFindNear, true);
    if (m_category == kCategoryWaypoints) {
        ::AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
        feature_menu_item(m_menu, FIND_CMD_DELETE_WPT, kTxtDeleteWaypoint, true);
        feature_menu_item(m_menu, FIND_CMD_DELETE_ALL_WPTS, kTxtDeleteAllWaypoints, true);
    } else {
        feature_menu_item(m_menu, FIND_CMD_SAVE_WAYPOINT, kFindBaseTxtSaveWaypoint, true);
    }
    // Waypoints, cities and intersections get no contact entry; elsewhere it is present but grey
    // without a contacts hook.
    if (m_category != kCategoryWaypoints && m_category != kCategoryCities &&
        m_category != kCategoryIntersections)
        feature_menu_item(m_menu, FIND_CMD_ADD_CONTACT, kFindBaseTxtAddContact, contacts);
    if (m_category == kCategoryRecent) {
        ::AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
        feature_menu_item(m_menu, FIND_CMD_DELETE_RECENT, kTxtDeleteRecent, true);
        feature_menu_item(m_menu, FIND_CMD_CLEAR_RECENT, kTxtClearRecent, true);
    }
    feature_bar_menu(bar, 0, kFindBaseTxtMenu, m_menu);
    feature_bar_button(bar, 1, FIND_CMD_DETAILS, kFindBaseTxtDetails, true);
    // In a picker the same command id carries the text "select"; OnRouteOrSelect tells the two
    // uses apart by m_picker.
    feature_bar_button(bar, 2, FIND_CMD_ROUTE, m_picker ? kFindBaseTxtSelect : kFindBaseTxtRoute,
                       true);
}

// "Select Map": one item per map set, named by its maps, the set in use checked.
void CFindBaseDlg::AppendMapSetMenu() {
    // Once appended as a popup, the submenu is destroyed together with m_menu, so its handle is
    // not kept.
    const HMENU sets = ::CreatePopupMenu();
    if (!sets)
        tsk_assert_fail(kFindBaseFile, __LINE__);
    // The command ids are an inclusive range, hence the plus one. Sets beyond it would collide
    // with other ids and are left out.
    const unsigned count =
        std::min<unsigned>(m_map_sets.GetCount(), FIND_CMD_MAP_SET_LAST - FIND_CMD_MAP_SET + 1);
    for (unsigned i = 0; i < count; ++i) {
        PLM_String names;
        m_map_sets.Get(i)->GetNames(&names, m_category, m_mode);
        ::AppendMenuW(sets, MF_STRING | (i == m_map_set ? MF_CHECKED : 0), FIND_CMD_MAP_SET + i,
                      find_base_wide(names.GetBuffer()).c_str());
    }
    ::AppendMenuW(m_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sets),
                  find_base_wide(txt_get(kTxtSelectMap)).c_str());
}

void CFindBaseDlg::NothingSelected() {
    cdp_do_message_box(this, kTxtNothingSelected, kFindBaseTxtCaption, MB_OK | MB_ICONEXCLAMATION,
                       0, 0, 0);
}

// Reports a missing selection to the user itself, so callers simply return on false. On true,
// m_shown is not null and rec is filled.
bool CFindBaseDlg::SelectedResult(find_selection_rec *rec) {
    if (!m_shown || !m_shown->HasSelection() || !m_shown->GetResult(rec)) {
        NothingSelected();
        return false;
    }
    return true;
}

// Read after the screen has closed. 0xFFFF stands for no pick, either because the user left
// without choosing or because nothing is selected.
std::uint16_t CFindBaseDlg::GetPickedIndex() {
    if (!m_picked)
        return 0xFFFF;
    // A pick made on the duplicates screen is more exact than the list row, which stands for
    // several objects. That is why the screen is kept in m_duplicates after its DoModal.
    if (m_picker && m_duplicates)
        return m_duplicates->GetChosen();
    if (m_shown && m_shown->HasSelection())
        return m_shown->GetSelectedWaypoint();
    return 0xFFFF;
}

void CFindBaseDlg::OnDetails() {
    find_selection_rec rec;
    if (!SelectedResult(&rec))
        return;
    const std::uint32_t objects = m_shown->GetSelectedItemCount();
    // A row of several objects is not recorded, as it is not yet known which one is meant, and
    // rows of the recent list are there already.
    if (m_category != kCategoryRecent && objects < 2)
        m_shown->AddSelectedToRecent();
    if (objects >= 2) {
        m_duplicates.reset();
        m_duplicates = std::make_unique<CFindDuplicatesDlg>(m_shown, m_maps, m_picker, this);
        const INT_PTR r = m_duplicates->DoModal();
        if (r == FIND_CMD_ROUTE) {
            m_picked = 1;
            if (!m_picker)
                m_route_requested = 1;
            OnCancel();
        } else if (r == FIND_CMD_FIND_NEAR) {
            // Forced, since the screen may already be in this mode around another feature.
            ChangeSearchMode(kFindBaseModeSelectedFeature, 1);
        } else if (r == FIND_END_SHOWN) {
            EndDialog(FIND_END_SHOWN);
        }
        return;
    }
    if (rec.wpt != 0xFFFF && rec.key.map_key == 0) {
        CWaypointDlg dlg(this, nullptr, rec.wpt, true);
        const INT_PTR r = dlg.DoModal();
        // The waypoint screen started guidance itself: the find screen goes.
        if (dlg.Routed()) {
            m_route_requested = 1;
            OnCancel();
        } else if (r == kFindBaseWaypointShowOnMap) {
            // An empty position will do: for a user waypoint find_show_on_map goes by the index.
            find_show_on_map(rec, utl_pos_sc{});
            EndDialog(FIND_END_SHOWN);
        }
        return;
    }
    utl_pos_sc pos{};
    m_shown->GetSelectedPosition(&pos);
    if (find_open_details(rec, pos, m_picker, this))
        OnRouteOrSelect();
}

void CFindBaseDlg::OnRouteOrSelect() {
    find_selection_rec rec;
    if (!SelectedResult(&rec))
        return;
    // A picker only notes that a choice was made and closes; GetPickedIndex delivers it. Otherwise
    // guidance to the place is started before closing.
    if (m_picker) {
        m_picked = 1;
        OnCancel();
        return;
    }
    m_shown->GoToSelected();
    m_route_requested = 1;
    OnCancel();
}

void CFindBaseDlg::OnFindNearSelected() {
    find_selection_rec rec;
    if (!SelectedResult(&rec))
        return;
    // The feature is stored before the mode that refers to it, so the next screen finds both.
    cdp_find_set_selected_feature(m_shown->GetSelectedWaypoint());
    // From these categories the user goes on to a new category: the mode is stored and the end
    // code tells the caller, with no m_reopen for the same screen.
    if (m_category == kFindBaseCategoryAddresses || m_category == kCategoryIntersections ||
        m_category == kCategoryRecent) {
        cdp_set_find_near_mode(kFindBaseModeSelectedFeature);
        EndDialog(FIND_END_NEW_CATEGORY);
        return;
    }
    if (cdp_find_near_mode_usable(m_category, kFindBaseModeSelectedFeature))
        ChangeSearchMode(kFindBaseModeSelectedFeature, 1);
}

// Opens the waypoint screen in one of three ways: on the existing user waypoint, on a new one made
// from the map object, or on a new one from just a name and position.
void CFindBaseDlg::OnSaveAsWaypoint() {
    find_selection_rec rec;
    if (!SelectedResult(&rec))
        return;
    utl_pos_sc pos{};
    m_shown->GetSelectedPosition(&pos);
    std::unique_ptr<CWaypointDlg> dlg;
    const bool user_wpt = rec.wpt != 0xFFFF && rec.key.map_key == 0;
    if (user_wpt) {
        dlg = std::make_unique<CWaypointDlg>(this, nullptr, rec.wpt, true);
    } else if (rec.key.map_key != 0) {
        // A map object becomes a waypoint of the found place, with the place's own symbol.
        CDP_MapFeature place;
        CDP_MapFeature::Init(&place, &rec.key, CDP_MapFeature::kKeyOnly);
        dlg = std::make_unique<CWaypointDlg>(this, place, true);
    } else {
        // A nameless record takes the text of its list row, so the new waypoint does not start
        // without a name.
        const std::string name = rec.name.empty()
                                     ? std::string(m_shown->GetRowText(find_selected_row(*m_shown)))
                                     : rec.name;
        dlg = std::make_unique<CWaypointDlg>(this, name.c_str(), pos, true);
    }
    const INT_PTR r = dlg->DoModal();
    if (dlg->Routed()) {
        m_route_requested = 1;
        OnCancel();
        return;
    }
    if (r == kFindBaseWaypointShowOnMap) {
        find_show_on_map(rec, pos);
        EndDialog(FIND_END_SHOWN);
        return;
    }
    if (user_wpt) {
        // The waypoint may have changed or gone.
        ClearList();
        // StartSearch clears the list only if no task is running, so the rows are released here in
        // any case.
        m_list.SetSearcher(nullptr, 0);
        StartSearch(0);
    }
}

void CFindBaseDlg::OnAddToContacts() {
    find_selection_rec rec;
    if (SelectedResult(&rec))
        find_add_to_contacts(rec, this);
}

void CFindBaseDlg::OnDeleteWaypoint() {
    if (cdp_do_message_box(this, kTxtAskDeleteWaypoint, kFindBaseTxtCaption,
                           MB_YESNO | MB_ICONQUESTION, 0, 0, 0) != IDYES)
        return;
    find_selection_rec rec;
    if (m_category != kCategoryWaypoints || !SelectedResult(&rec))
        return;
    // A row without a waypoint index deletes nothing; the list is still searched again.
    if (rec.wpt != 0xFFFF)
        udb_wpt_delete(rec.wpt);
    StartSearch(0);
}

void CFindBaseDlg::OnDeleteAllWaypoints() {
    if (cdp_do_message_box(this, kTxtAskDeleteAll, kFindBaseTxtCaption, MB_YESNO | MB_ICONQUESTION,
                           0, 0, 0) != IDYES)
        return;
    // The selection is cleared first, as the waypoints it refers to are about to go.
    if (m_shown)
        m_shown->ClearSelection();
    udb_wpt_delete_all(0xFFFF);
    OnCancel();
}

void CFindBaseDlg::OnDeleteRecentItem() {
    if (m_category != kCategoryRecent)
        return;
    find_selection_rec rec;
    if (!SelectedResult(&rec))
        return;
    CDP_RecentlyFoundDatabase recent;
    recent.Load();
    // The record's own recent entry names the item, not its row, so the order of the list does not
    // matter.
    recent.Remove(rec.recent);
    StartSearch(0);
}

void CFindBaseDlg::OnClearRecentList() {
    if (cdp_do_message_box(this, kTxtAskClearRecent, kFindBaseTxtCaption,
                           MB_YESNO | MB_ICONQUESTION, 0, 0, 0) != IDYES)
        return;
    CDP_RecentlyFoundDatabase recent;
    recent.Load();
    recent.RemoveAll();
    // The list is empty on purpose, so the search that follows must not report that nothing was
    // found.
    m_no_none_found = 1;
    StartSearch(0);
}

// The waypoint kinds that cannot become a contact: user waypoints and two kinds of plain places.
static bool contact_kind(std::uint16_t wpt) {
    // 0xFFFF means that the row has no waypoint index, so there is no kind to look up.
    if (wpt == 0xFFFF)
        return true;
    const std::uint8_t kind = dbm_wpt_get_kind(wpt);
    return kind != 0 && kind != 4 && kind != 6;
}

void CFindBaseDlg::OnListSelection() {
    if (!m_shown || !m_shown->HasSelection())
        return;
    const HWND bar = CommandBarWindow();
    // A row of several objects opens the list of them, and the button text says so.
    const bool several = m_shown->GetSelectedItemCount() >= 2;
    if (bar)
        find_relabel_button(bar, FIND_CMD_DETAILS, several ? kTxtShowFound : kFindBaseTxtDetails);
    // Where the menu has no contact entry, EnableMenuItem finds no such command and changes
    // nothing.
    if (m_menu && find_add_to_contacts_hook)
        ::EnableMenuItem(
            m_menu, FIND_CMD_ADD_CONTACT,
            MF_BYCOMMAND | (contact_kind(m_shown->GetSelectedWaypoint()) ? MF_ENABLED : MF_GRAYED));
}

void CFindBaseDlg::OnListContextMenu() {
    if (!m_shown || !m_shown->HasSelection())
        return;
    std::vector<FindMenuItem> items = {
        {FIND_CMD_DETAILS, kFindBaseTxtDetails, true},
        {FIND_CMD_ROUTE, m_picker ? kFindBaseTxtSelect : kFindBaseTxtRoute, true},
        {FIND_CMD_FIND_NEAR, kFindBaseTxtFindNear, true},
    };
    if (m_category == kCategoryRecent)
        items.push_back({FIND_CMD_DELETE_RECENT, kTxtDeleteRecent, true});
    if (m_category == kCategoryWaypoints)
        items.push_back({FIND_CMD_DELETE_WPT, kTxtDeleteWaypoint, true});
    else
        items.push_back({FIND_CMD_SAVE_WAYPOINT, kFindBaseTxtSaveWaypoint, true});
    if (contact_kind(m_shown->GetSelectedWaypoint()))
        items.push_back(
            {FIND_CMD_ADD_CONTACT, kFindBaseTxtAddContact, find_add_to_contacts_hook != nullptr});
    // 0 means the menu was dismissed. The command is posted, so it runs through OnCommand after
    // this handler has returned.
    if (const UINT id = find_track_menu(this, items))
        PostMessage(WM_COMMAND, id, 0);
}

void CFindBaseDlg::CreateSymbolFilter() {
    // A placeholder size; Relayout gives the controls their places.
    const CRect none(0, 0, 1, 1);
    if (!m_filter_label.Create(feature_wide(txt_get(kTxtFilter)).c_str(),
                               WS_CHILD | WS_VISIBLE | SS_LEFT, none, this, 0xFFFF) ||
        !m_symbol_button.CreateField(none, this, kSymbolButtonId) ||
        !m_symbols.CreateField(none, this, kSymbolListId))
        tsk_assert_fail(kFindBaseFile, __LINE__);
    m_symbol_button.SetWindowText(u"IconButton");
    m_symbol_button.SetBitmap(m_symbol, nullptr);
    m_symbols.SetWindowText(u"IconList");
    m_symbols.ShowWindow(SW_HIDE);
}

bool CFindBaseDlg::SymbolListShown() const {
    // The filter exists only on the waypoint screen, so the handle is tested before the window is
    // asked.
    return m_symbols.GetSafeHwnd() && m_symbols.IsWindowVisible();
}

void CFindBaseDlg::OnShowSymbolList() {
    RECT area;
    GetLayoutRect(&area);
    m_symbols.SetBottomMargin(1);
    m_symbols.SelectSymbol(m_symbol == FIND_ALL_SYMBOLS ? CDP_ALL_WAYPOINTS_SYMBOL : m_symbol);
    m_symbols.FitAbove(area.bottom);
}

void CFindBaseDlg::OnSymbolChosen() {
    const std::int32_t row = m_symbols.GetSelectedRow();
    if (row >= 0) {
        // Row data: 0 for all waypoints, otherwise the symbol plus one.
        const std::uint32_t data = m_symbols.GetRowData(static_cast<std::uint32_t>(row));
        // Row data 6 gives symbol 5. A row without an item also maps to "all", but the next test
        // keeps it from being applied.
        const std::uint16_t symbol =
            data == 0 || data == CDP_LIST_NO_ITEM ? FIND_ALL_SYMBOLS : std::uint16_t(data - 1);
        if (data != CDP_LIST_NO_ITEM && symbol != m_symbol) {
            m_symbol = symbol;
            m_symbol_button.SetBitmap(symbol, nullptr);
            CancelSearch();
            StartSearch(0);
        }
    }
    m_symbols.Hide();
}

// Clearing m_reopen keeps an earlier criteria change from bringing the screen back once the user
// has turned the page.
void CFindBaseDlg::OnPageKey() {
    m_reopen = 0;
    EndDialog(FIND_END_SHOWN);
}

void CFindBaseDlg::OnCancel() {
    if (m_picker) {
        SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
        SetFullScreenFlags(ST_FS_MENUBAR, 1);
    }
    CSTFullScreenDialogLite::OnCancel();
}

BOOL CFindBaseDlg::PreTranslateMessage(MSG *msg) {
    // A tap outside closes the symbol list and is then passed on, so it also does its normal work
    // on the control it hit.
    if (msg->message == WM_LBUTTONDOWN && SymbolListShown() && msg->hwnd != m_symbols.m_hWnd &&
        !::IsChild(m_symbols.m_hWnd, msg->hwnd))
        m_symbols.Hide();
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP;
    // Only the release turns the page, so holding the key does not repeat it; the press is handled
    // as usual.
    if (key && (msg->wParam == VK_LEFT || msg->wParam == VK_RIGHT) && cdp_get_cycle_pages()) {
        if (msg->message == WM_KEYUP) {
            OnPageKey();
            return TRUE;
        }
    }
    // Up and Down scroll the result list whichever control has the focus. The release is swallowed
    // too, so no control sees half a key stroke.
    if (key && (msg->wParam == VK_UP || msg->wParam == VK_DOWN)) {
        if (msg->message == WM_KEYDOWN)
            m_list.ScrollBy(msg->wParam == VK_UP ? -1 : 1, true);
        return TRUE;
    }
    // Enter is kept from the dialog, where it would press the default button and could close the
    // screen.
    if (key && msg->wParam == VK_RETURN)
        return TRUE;
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

BOOL CFindBaseDlg::OnCommand(WPARAM w, LPARAM l) {
    const UINT id = LOWORD(w);
    const UINT code = HIWORD(w);
    // The optional ids are tested for 0 first, so an absent control cannot match a command with id
    // 0.
    if (code == CBN_SELCHANGE) {
        if (static_cast<int>(id) == m_category_id) {
            OnCategoryChange();
            return TRUE;
        }
        if (m_mode_id && static_cast<int>(id) == m_mode_id) {
            OnModeChange();
            return TRUE;
        }
        if (m_subtype_id && static_cast<int>(id) == m_subtype_id) {
            OnSubtypeChange();
            return TRUE;
        }
        if (m_text_id && static_cast<int>(id) == m_text_id) {
            OnNameSelChange();
            return TRUE;
        }
        if (id == FIND_ROUTE_DISTANCE) {
            OnRouteDistanceChange();
            return TRUE;
        }
    }
    if (code == CBN_EDITCHANGE && m_text_id && static_cast<int>(id) == m_text_id) {
        OnNameEditChange();
        return TRUE;
    }
    // Menu and bar commands carry no control handle and button clicks have code 0, so either one
    // qualifies; other notifications from controls do not.
    if (code == 0 || l == 0) {
        switch (id) {
        case FIND_CMD_DETAILS:
            OnDetails();
            return TRUE;
        case FIND_CMD_ROUTE:
            OnRouteOrSelect();
            return TRUE;
        case FIND_CMD_FIND_NEAR:
            OnFindNearSelected();
            return TRUE;
        case FIND_CMD_SAVE_WAYPOINT:
            OnSaveAsWaypoint();
            return TRUE;
        case FIND_CMD_ADD_CONTACT:
            OnAddToContacts();
            return TRUE;
        case FIND_CMD_DELETE_WPT:
            OnDeleteWaypoint();
            return TRUE;
        case FIND_CMD_DELETE_ALL_WPTS:
            OnDeleteAllWaypoints();
            return TRUE;
        case FIND_CMD_DELETE_RECENT:
            OnDeleteRecentItem();
            return TRUE;
        case FIND_CMD_CLEAR_RECENT:
            OnClearRecentList();
            return TRUE;
        default:
            // The map set items were numbered from FIND_CMD_MAP_SET, so the difference is the
            // index of the set.
            if (id >= FIND_CMD_MAP_SET && id <= FIND_CMD_MAP_SET_LAST) {
                OnSelectMapSet(id - FIND_CMD_MAP_SET);
                return TRUE;
            }
            break;
        }
    }
    return CSTFullScreenDialogLite::OnCommand(w, l);
}

BOOL CFindBaseDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    case CDP_WM_FIELD_TOUCHED:
        if (m_symbol_button.GetSafeHwnd() && reinterpret_cast<HWND>(w) == m_symbol_button.m_hWnd) {
            OnShowSymbolList();
            *result = 0;
            return TRUE;
        }
        break;
    case FIND_WM_SEARCH_DONE:
        // The word parameter is the serial the task posted.
        OnSearchDone(static_cast<std::uint32_t>(w));
        *result = 0;
        return TRUE;
    case ST_WM_NEXT_PAGE:
        OnPageKey();
        *result = 1;
        return TRUE;
    case CDP_WM_LIST_SELECTED:
        // Both lists send this message; the window handle tells a found row from a chosen symbol.
        if (reinterpret_cast<HWND>(w) == m_list.GetSafeHwnd())
            OnListSelection();
        else if (SymbolListShown() && reinterpret_cast<HWND>(w) == m_symbols.GetSafeHwnd())
            OnSymbolChosen();
        *result = 0;
        return TRUE;
    case WM_NOTIFY: {
        const auto *hdr = reinterpret_cast<const NMHDR *>(l);
        if (hdr && hdr->idFrom == FIND_RESULTS_LIST && hdr->code == GN_CONTEXTMENU) {
            OnListContextMenu();
            *result = 0;
            return TRUE;
        }
        break;
    }
    default:
        break;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}
