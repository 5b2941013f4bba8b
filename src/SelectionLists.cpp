/*
 * Runs modal full-screen pickers over a map set: an entry point builds a dialog on the stack, runs
 * it and copies its result out unless the user cancelled. The shared base creates the list during
 * the first layout and only then starts the first search. Typed text goes to a searcher, the list
 * shows that searcher's rows, and a pick is copied out of the searcher before the dialog ends. The
 * street picker can open a second dialog with two lists, where a choice in one rewrites a shared
 * street row and searches the other again.
 */
#include "SelectionLists.h"

#include "FeatureScreenBar.h"
#include "InfoScreens.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "shell/aygshell.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr char kFile[] = "SelectionLists.cpp";
constexpr int kSelectionListsGap = 2;
constexpr int kEditHeight = 20;
constexpr int kHintHeight = 16;
constexpr int kButtonHeight = 20;
// Added once to the measured text width, not once per side: a text 38 pixels wide gives a button
// of 50.
constexpr int kButtonPadding = 12;
constexpr std::uint32_t kListStyle = 2;
constexpr std::uint16_t kListColours = 3585;
constexpr std::uint16_t kSelectionListsCaption = 782;

constexpr txt_id kTxtCancel = 81;
constexpr txt_id kTxtClear = 94;
constexpr txt_id kTxtUseAll = 445;
constexpr txt_id kTxtHint = 215;
constexpr txt_id kTxtAffixes = 310;
constexpr txt_id kTxtOk = 727;
constexpr txt_id kTxtCancelButton = 633;
constexpr txt_id kTxtPrefixList = 309;
constexpr txt_id kTxtSuffixList = 392;
constexpr txt_id kTxtClearButton = 93;
// These three go to cdp_do_message_box as numbers, while the txt_id values above go through
// txt_get or to the command bar.
constexpr std::uint16_t kTxtPleaseSelect = 301;
constexpr std::uint16_t kTxtNothingSelected = 1302;
constexpr std::uint16_t kTxtBothAffixes = 1310;

// The text kinds of an initial key, by Select By Name's mode.
constexpr std::uint8_t kKindOfMode[] = {0, 2, 6};
// Must stay equal to the SELECT_STREETS entry of kKindOfMode, so that both street screens read
// their initial key alike.
constexpr std::uint8_t kStreetKind = 6;

constexpr char kPrefixEnd = 0x1E;
constexpr char kPrefixEndJoined = 0x1B;
constexpr char kSuffixStart = 0x1F;
constexpr char kSuffixStartJoined = 0x1C;

// A missing control means that the dialog template and the ids in the header disagree, so it is
// asserted here and callers use the pointer unchecked.
CWnd *selection_lists_control(CWnd *dlg, int id) {
    CWnd *c = dlg->GetDlgItem(id);
    if (!c)
        tsk_assert_fail(kFile, __LINE__);
    return c;
}

void selection_lists_set_text(CWnd *c, txt_id text) {
    // The temporary wide string lives until the end of this full expression, so its pointer is
    // valid for the call but must not be kept.
    c->SetWindowText(reinterpret_cast<const WCHAR *>(feature_wide(txt_get(text)).c_str()));
}

int selection_lists_text_width(CWnd *c) {
    CString text;
    c->GetWindowText(text);
    CClientDC dc(c);
    // A new device context starts with the system font. The control's own font is selected so that
    // the measured width matches what it draws, and the old one goes back before the context is
    // released.
    HGDIOBJ old =
        ::SelectObject(dc.GetSafeHdc(), reinterpret_cast<HGDIOBJ>(c->SendMessage(WM_GETFONT)));
    SIZE size{};
    GetTextExtentPoint32W(dc.GetSafeHdc(), text.GetString(), text.GetLength(), &size);
    ::SelectObject(dc.GetSafeHdc(), old);
    return size.cx + kButtonPadding;
}

void create_list(CDP_TextListField &list, CWnd *parent, const RECT &at, const char16_t *name) {
    list.AddColumn(CDP_LIST_TEXT, false);
    if (!list.CreateField(at, parent, 0))
        tsk_assert_fail(kFile, __LINE__);
    list.SetWindowText(name);
}

std::vector<mdb_find_res> row_copy(const mdb_find_res *row, std::uint32_t width) {
    // Reads width entries from row, so the caller's row must hold one key per map. Null becomes an
    // empty vector, which the search calls turn back into null.
    return row ? std::vector<mdb_find_res>(row, row + width) : std::vector<mdb_find_res>{};
}

// The mode-1 text of a key in a kind, as a wide text; empty for a key without a map.
std::u16string initial_text(const mdb_obj_key &key, std::uint8_t kind) {
    if (!mdb_obj_key_has_map(&key))
        return {};
    CDP_MapFeature rec;
    CDP_MapFeature::Init(&rec, &key, kind);
    return feature_wide(CDP_MapFeature::GetText(&rec, 1, 0));
}

void start_edit(CWnd *dlg, int id, const std::u16string &text) {
    CWnd *edit = selection_lists_control(dlg, id);
    // No name of the maps is longer.
    edit->SendMessage(EM_LIMITTEXT, CDP_MapFeature::kTextMax);
    edit->SetWindowText(reinterpret_cast<const WCHAR *>(text.c_str()));
    edit->SetFocus();
    // Selecting the whole text lets the first typed character replace the initial name.
    if (!text.empty())
        edit->SendMessage(EM_SETSEL, 0, -1);
}

int selection_lists_message(CWnd *parent, std::uint16_t text) {
    return cdp_do_message_box(parent, text, kSelectionListsCaption, MB_ICONEXCLAMATION, 0, 28, 1);
}

} // namespace

// Builds the text in one pass. With N, 0x1E, Main, 0x1F, St the result is "MAIN" with nothing
// chosen, "N MAIN" with the prefix, "MAIN ST" with the suffix and "N MAIN ST" with both. A null
// label gives an empty string.
std::string street_affix_label(const char *label, bool prefix_chosen, bool suffix_chosen) {
    std::string out;
    for (const char *p = label ? label : ""; *p != '\0'; ++p) {
        const char c = *p;
        if (c == kPrefixEnd || c == kPrefixEndJoined) {
            // The prefix has already been copied to out when its end mark is met, so leaving it
            // out means dropping what was gathered so far.
            if (!prefix_chosen)
                out.clear();
            else if (c == kPrefixEnd)
                out += ' ';
        } else if (c == kSuffixStart || c == kSuffixStartJoined) {
            // This leaves the loop, so neither the suffix nor anything after it is added.
            if (!suffix_chosen)
                break;
            if (c == kSuffixStart)
                out += ' ';
        } else {
            // The cast keeps characters above 0x7F from reaching toupper as negative values, for
            // which its behaviour is undefined.
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

find_selection &find_selection::operator=(const find_selection &other) {
    if (this == &other)
        return *this;
    rec = other.rec;
    row = other.row;
    affix_chosen = other.affix_chosen;
    // The copied record still points into the other object's row. This has to follow the row
    // assignment, which may move this vector's storage.
    rec.row_keys = row.empty() ? nullptr : row.data();
    return *this;
}

// Leaves affix_chosen as it is; TakeFrom resets that flag after a successful pick.
void find_selection::Clear() {
    rec = find_selection_rec{};
    rec.key.ref = 0xFFFFFFFFu;
    row.clear();
}

// width is the number of maps in the set, since that many keys are read from the searcher's row.
void find_selection::TakeFrom(CDP_Searcher &searcher, std::uint32_t width) {
    Clear();
    // On failure the record is cleared a second time, so nothing GetResult may have written to it
    // survives.
    if (!searcher.GetResult(&rec)) {
        Clear();
        return;
    }
    // The keys are copied and the record is pointed at the copy, so the result stays usable after
    // the dialog and its searcher are destroyed.
    row = row_copy(rec.row_keys, width);
    rec.row_keys = row.empty() ? nullptr : row.data();
    affix_chosen = false;
}

// ---------------------------------------------------------------------------------------------
// The common part

SelectionCardWatch::SelectionCardWatch(CDialog *screen) : m_screen(screen) {
    // Registration lasts exactly as long as this object. The dialogs declare their watch as the
    // last member, so it is detached before their lists and searchers are destroyed.
    cdp_observer_attach(this);
}

SelectionCardWatch::~SelectionCardWatch() {
    cdp_observer_detach(this);
}

void SelectionCardWatch::Notify(CDP_EventCode code, std::uintptr_t) {
    // The watch is attached from the dialog's construction, before a window exists, hence the
    // handle test. IDCANCEL makes the entry point answer false. With the affix screen open over
    // the street screen, both have a watch and both are ended.
    if (code == CDP_EVT_STORAGE && m_screen->m_hWnd)
        m_screen->EndDialog(IDCANCEL);
}

CSelectionListDlg::CSelectionListDlg(UINT template_id, const char16_t *list_name,
                                     const CDP_SearchMaps &maps, CWnd *parent)
    : CSTFullScreenDialogLite(template_id, parent), m_maps(maps),
      m_list(kListStyle, kListColours, 1), m_list_name(list_name) {
    // Rows of keys are sized by the map count, so an empty set would leave nothing to search or to
    // copy.
    if (m_maps.GetCount() == 0)
        tsk_assert_fail(kFile, __LINE__);
    m_result.Clear();
}

void CSelectionListDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    // Size messages can arrive while the window is still being created. Until OnInitDialog sets
    // the flag, the controls are not ready for Arrange.
    if (m_initialised)
        Relayout();
}

// The first successful pass creates the list where Arrange leaves room for it; later passes move
// it and attach the searcher again without a new search. When NewLayoutRect answers false, nothing
// is touched.
void CSelectionListDlg::Relayout() {
    RECT area{};
    if (!NewLayoutRect(&area, &m_laid_out))
        return;
    const RECT inner{area.left + kSelectionListsGap, area.top + kSelectionListsGap,
                     area.right - kSelectionListsGap, area.bottom - kSelectionListsGap};
    const RECT list = Arrange(inner);
    if (!m_list_created) {
        create_list(m_list, this, list, m_list_name);
        // Set before OnListReady, because the Search methods it leads to return at once while this
        // is 0.
        m_list_created = 1;
        OnListReady();
    } else {
        m_list.SetRect(&list);
        ShowResults();
    }
}

std::uint32_t CSelectionListDlg::Rows() const {
    // The searches take this as their row count, so a list too low for a full row still asks for
    // one.
    return std::max<std::uint32_t>(m_list.GetVisibleRows(true), 1);
}

void CSelectionListDlg::ShowResults() {
    m_list.SetSearcher(&m_searcher, m_searcher.HasSelection() ? CDP_LIST_SELECT : 0);
}

bool CSelectionListDlg::TakeSelection() {
    // Without a selection the screen stays open and m_result is unchanged; OnOK uses the false
    // answer to prompt the user.
    if (!m_searcher.HasSelection())
        return false;
    m_result.TakeFrom(m_searcher, m_maps.GetCount());
    EndDialog(IDOK);
    return true;
}

void CSelectionListDlg::BuildCommandBar(bool with_clear) {
    if (!info_empty_command_bar(m_hWnd))
        tsk_assert_fail(kFile, __LINE__);
    const HWND bar = CommandBarWindow();
    if (!bar)
        tsk_assert_fail(kFile, __LINE__);
    // The position runs on past the optional button: Use All lands at 2 when Clear is present and
    // at 1 when it is not.
    int at = 0;
    feature_bar_button(bar, at++, IDCANCEL, kTxtCancel, true);
    if (with_clear)
        feature_bar_button(bar, at++, SELECT_CMD_CLEAR, kTxtClear, true);
    feature_bar_button(bar, at, SELECT_CMD_USE_ALL, kTxtUseAll, true);
}

BOOL CSelectionListDlg::OnCommand(WPARAM w, LPARAM l) {
    // Handled here for the derived screens, which pass on the commands they do not know. The
    // cleared record with IDOK is what tells Use All from a cancel.
    if (LOWORD(w) == SELECT_CMD_USE_ALL) {
        m_result.Clear();
        EndDialog(IDOK);
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommand(w, l);
}

BOOL CSelectionListDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_LIST_SELECTED) {
        // The answer can be ignored: if the searcher has no selection, the screen simply stays
        // open.
        TakeSelection();
        *result = 0;
        return TRUE;
    }
    if (msg == WM_SETTINGCHANGE && w == SPI_SETSIPINFO) {
        // The input panel came or went: the list ends above it.
        const BOOL handled = CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
        if (m_initialised)
            Relayout();
        return handled;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

void CSelectionListDlg::OnOK() {
    if (!TakeSelection())
        selection_lists_message(this, kTxtPleaseSelect);
}

std::string CSelectionListDlg::EditText(int id) {
    CString text;
    selection_lists_control(this, id)->GetWindowText(text);
    // The converted text is a new[] array owned by this method, so it is copied into the string
    // and released with delete[].
    char *ansi = cdp_wide_to_ansi(text.GetString());
    if (!ansi)
        tsk_assert_fail(kFile, __LINE__);
    std::string out(ansi);
    delete[] ansi;
    return out;
}

void CSelectionListDlg::ShowInputPanel(bool up) {
    // SIP_FORCEDOWN lowers the panel at once, where SIP_DOWN would wait for a delay.
    SHSipPreference(m_hWnd, up ? SIP_UP : SIP_FORCEDOWN);
}

// ---------------------------------------------------------------------------------------------
// Select By Name

CSelectByNameDlg::CSelectByNameDlg(const CDP_SearchMaps &maps, std::uint8_t mode,
                                   const mdb_obj_key &initial, const mdb_find_res *place,
                                   CWnd *parent)
    : CSelectionListDlg(SELECT_BY_NAME_TEMPLATE, u"SEL_BY_NAME_RESULTS_LIST", maps, parent),
      m_mode(mode), m_place(row_copy(place, maps.GetCount())) {
    // The check has to come before the lookup below, since kKindOfMode has entries for modes 0 to
    // 2 only.
    if (mode > SELECT_STREETS)
        tsk_assert_fail(kFile, __LINE__);
    // Kept in a member because the edit control does not exist until OnInitDialog.
    m_text = initial_text(initial, kKindOfMode[mode]);
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
}

BOOL CSelectByNameDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    BuildCommandBar(true);
    // Setting the text can raise EN_CHANGE and so call Search, which does nothing yet because
    // there is no list. Relayout below creates the list, and OnListReady then searches with this
    // initial text.
    start_edit(this, SELECT_BY_NAME_EDIT, m_text);
    ShowInputPanel(true);
    m_initialised = 1;
    Relayout();
    // FALSE keeps the focus that start_edit gave to the edit; TRUE would let the dialog manager
    // move it to the first control.
    return FALSE;
}

RECT CSelectByNameDlg::Arrange(const RECT &inner) {
    selection_lists_control(this, SELECT_BY_NAME_EDIT)
        ->MoveWindow(inner.left, inner.top, inner.right - inner.left, kEditHeight);
    return {inner.left, inner.top + kEditHeight + kSelectionListsGap, inner.right, inner.bottom};
}

void CSelectByNameDlg::Search() {
    // The row count comes from the list, so no search can run before the list is created.
    if (!m_list_created)
        return;
    const std::string text = EditText(SELECT_BY_NAME_EDIT);
    const mdb_find_res *place = m_place.empty() ? nullptr : m_place.data();
    switch (m_mode) {
    case SELECT_CITIES:
        m_searcher.SearchCities(m_maps, text.c_str(), Rows(), place);
        break;
    case SELECT_POSTAL_CODES:
        // The place row is not passed for postal codes, unlike for cities and streets.
        m_searcher.SearchPostalCodes(m_maps, text.c_str(), Rows());
        break;
    // The constructor rejects modes above SELECT_STREETS, so this case means streets.
    default:
        m_searcher.SearchStreets(m_maps, text.c_str(), Rows(), place, false);
        break;
    }
    ShowResults();
}

BOOL CSelectByNameDlg::OnCommand(WPARAM w, LPARAM l) {
    if (LOWORD(w) == SELECT_BY_NAME_EDIT && HIWORD(w) == EN_CHANGE) {
        Search();
        return TRUE;
    }
    switch (LOWORD(w)) {
    case SELECT_CMD_CLEAR:
        selection_lists_control(this, SELECT_BY_NAME_EDIT)->SetWindowText(u"");
        // Called directly, so the list is refreshed whether or not the edit reports the change
        // made by SetWindowText.
        Search();
        return TRUE;
    default:
        return CSelectionListDlg::OnCommand(w, l);
    }
}

// ---------------------------------------------------------------------------------------------
// Select From List

CSelectListDlg::CSelectListDlg(const CDP_SearchMaps &maps, std::uint8_t mode, CWnd *parent)
    : CSelectionListDlg(SELECT_LIST_TEMPLATE, u"SEL_LIST_RESULTS_LIST", maps, parent),
      m_mode(mode) {
    if (mode > SELECT_REGIONS)
        tsk_assert_fail(kFile, __LINE__);
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

BOOL CSelectListDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    BuildCommandBar(false);
    ShowInputPanel(false);
    m_initialised = 1;
    Relayout();
    // No control was given the focus here, so the dialog manager may set its default.
    return TRUE;
}

RECT CSelectListDlg::Arrange(const RECT &inner) {
    return inner;
}

void CSelectListDlg::OnListReady() {
    // There is no text to type on this screen, so this one search serves its whole life; later
    // layouts just show the same results again.
    if (m_mode == SELECT_COUNTRIES)
        m_searcher.SearchCountries(m_maps);
    else
        m_searcher.SearchRegions(m_maps);
    ShowResults();
}

// ---------------------------------------------------------------------------------------------
// Select Street

CSelectStreetDlg::CSelectStreetDlg(const CDP_SearchMaps &maps, const mdb_obj_key &initial,
                                   const mdb_find_res *place, CWnd *parent)
    : CSelectionListDlg(SELECT_STREET_TEMPLATE, u"SEL_STREET_RESULTS_LIST", maps, parent),
      m_place(row_copy(place, maps.GetCount())) {
    m_text = initial_text(initial, kStreetKind);
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
}

BOOL CSelectStreetDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // The bar gets no buttons here, so this screen offers no Use All command; OK without a chosen
    // row takes that role.
    if (!info_empty_command_bar(m_hWnd))
        tsk_assert_fail(kFile, __LINE__);
    // The button texts must be set before Relayout, because Arrange sizes the buttons from them.
    selection_lists_set_text(selection_lists_control(this, SELECT_STREET_HINT), kTxtHint);
    selection_lists_set_text(selection_lists_control(this, IDOK), kTxtOk);
    selection_lists_set_text(selection_lists_control(this, IDCANCEL), kTxtCancelButton);
    selection_lists_set_text(selection_lists_control(this, SELECT_STREET_AFFIXES), kTxtAffixes);
    start_edit(this, SELECT_STREET_EDIT, m_text);
    ShowInputPanel(true);
    m_initialised = 1;
    Relayout();
    return FALSE;
}

RECT CSelectStreetDlg::Arrange(const RECT &inner) {
    selection_lists_control(this, SELECT_STREET_HINT)
        ->MoveWindow(inner.left, inner.top, inner.right - inner.left, kHintHeight);
    // With inner.top at 2 the hint takes 2 to 18, the edit starts at 20 and the list at 42.
    const int edit_top = inner.top + kHintHeight + kSelectionListsGap;
    selection_lists_control(this, SELECT_STREET_EDIT)
        ->MoveWindow(inner.left, edit_top, inner.right - inner.left, kEditHeight);
    // OK and Cancel at the bottom left, "Prefix/Suffix..." at the bottom right.
    CWnd *ok = selection_lists_control(this, IDOK),
         *cancel = selection_lists_control(this, IDCANCEL),
         *affixes = selection_lists_control(this, SELECT_STREET_AFFIXES);
    const int top = inner.bottom - kButtonHeight;
    const int ok_width = selection_lists_text_width(ok),
              cancel_width = selection_lists_text_width(cancel),
              affix_width = selection_lists_text_width(affixes);
    const int affix_left = inner.right - affix_width;
    ok->MoveWindow(inner.left, top, ok_width, kButtonHeight);
    // Cancel follows OK unless it would run into the affix button. With inner from 2 to 238, OK 40
    // wide and Cancel 60, an affix button of 80 gives min(44, 96) = 44, while one of 140 gives
    // min(44, 36) = 36.
    const int cancel_left = std::min(inner.left + ok_width + kSelectionListsGap,
                                     affix_left - kSelectionListsGap - cancel_width);
    cancel->MoveWindow(cancel_left, top, cancel_width, kButtonHeight);
    affixes->MoveWindow(affix_left, top, affix_width, kButtonHeight);
    return {inner.left, edit_top + kEditHeight + kSelectionListsGap, inner.right,
            top - kSelectionListsGap};
}

void CSelectStreetDlg::Search() {
    if (!m_list_created)
        return;
    const std::string text = EditText(SELECT_STREET_EDIT);
    m_searcher.SearchStreets(m_maps, text.c_str(), Rows(),
                             m_place.empty() ? nullptr : m_place.data(), true);
    ShowResults();
}

BOOL CSelectStreetDlg::OnCommand(WPARAM w, LPARAM l) {
    if (LOWORD(w) == SELECT_STREET_EDIT && HIWORD(w) == EN_CHANGE) {
        Search();
        return TRUE;
    }
    if (LOWORD(w) == SELECT_STREET_AFFIXES) {
        ChooseAffixes();
        return TRUE;
    }
    return CSelectionListDlg::OnCommand(w, l);
}

void CSelectStreetDlg::OnOK() {
    // TakeFrom leaves the empty record when nothing is selected, so no check or message is needed,
    // unlike in the base class.
    m_result.TakeFrom(m_searcher, m_maps.GetCount());
    EndDialog(IDOK);
}

void CSelectStreetDlg::ChooseAffixes() {
    if (!m_searcher.HasSelection()) {
        selection_lists_message(this, kTxtNothingSelected);
        return;
    }
    // A local copy, because the affix dialog rewrites the row in place. If that dialog is
    // cancelled the copy is dropped, and this screen's result and list stay as they were.
    find_selection street;
    street.TakeFrom(m_searcher, m_maps.GetCount());
    // The affix dialog reads and writes one key per map through the bare pointer, so a shorter row
    // would be overrun.
    if (street.row.size() != m_maps.GetCount())
        tsk_assert_fail(kFile, __LINE__);
    CSelectStreetAffixDlg affixes(m_maps, street.row.data(),
                                  m_place.empty() ? nullptr : m_place.data(), this);
    if (affixes.DoModal() != IDOK)
        return;
    // The street as completed: the chosen variant's key, and its keys in every map.
    m_result = street;
    // These two lines must follow the assignment, which brings along the key from before the affix
    // choice and a false affix_chosen.
    m_result.rec.key = affixes.Result().rec.key;
    m_result.affix_chosen = true;
    EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------------------
// Street prefix and suffix

CSelectStreetAffixDlg::CSelectStreetAffixDlg(const CDP_SearchMaps &maps, mdb_find_res *street,
                                             const mdb_find_res *place, CWnd *parent)
    : CSTFullScreenDialogLite(SELECT_AFFIX_TEMPLATE, parent), m_maps(maps), m_street(street),
      m_place(row_copy(place, maps.GetCount())), m_prefix(std::make_unique<CDP_Searcher>()),
      m_suffix(std::make_unique<CDP_Searcher>()), m_prefix_list(kListStyle, kListColours, 1),
      m_suffix_list(kListStyle, kListColours, 1),
      m_name("", FEATURE_TEXT_STYLE, FEATURE_COLOURS, false) {
    // The street row is borrowed, not copied: it must outlive this dialog and hold one key per
    // map. Place is copied and may be null.
    if (m_maps.GetCount() == 0 || !street)
        tsk_assert_fail(kFile, __LINE__);
    m_result.Clear();
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
}

BOOL CSelectStreetAffixDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // Attaches m_name to the control made by the template, and has to precede Relayout, which asks
    // it for its height and moves it.
    if (!m_name.SubclassDlgItem(SELECT_AFFIX_NAME, this))
        tsk_assert_fail(kFile, __LINE__);
    selection_lists_set_text(selection_lists_control(this, SELECT_AFFIX_PREFIX_LABEL),
                             kTxtPrefixList);
    selection_lists_set_text(selection_lists_control(this, SELECT_AFFIX_SUFFIX_LABEL),
                             kTxtSuffixList);
    selection_lists_set_text(selection_lists_control(this, IDOK), kTxtOk);
    selection_lists_set_text(selection_lists_control(this, IDCANCEL), kTxtCancelButton);
    selection_lists_set_text(selection_lists_control(this, SELECT_AFFIX_CLEAR), kTxtClearButton);
    m_initialised = 1;
    Relayout();
    return TRUE;
}

void CSelectStreetAffixDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    if (m_initialised)
        Relayout();
}

void CSelectStreetAffixDlg::Relayout() {
    RECT area{};
    if (!NewLayoutRect(&area, &m_laid_out))
        return;
    const RECT inner{area.left + kSelectionListsGap, area.top + kSelectionListsGap,
                     area.right - kSelectionListsGap, area.bottom - kSelectionListsGap};
    const int name_height = std::max<int>(static_cast<int>(m_name.GetPreferredHeight()), 18);
    const RECT name{inner.left, inner.top, inner.right, inner.top + name_height};
    m_name.SetRect(&name);
    // The gap is applied on both sides of the middle: with inner from 2 to 238 the middle is 120,
    // the prefix half ends at 118 and the suffix half starts at 122.
    const int middle = (inner.left + inner.right) / 2;
    const int label_top = name.bottom + kSelectionListsGap;
    selection_lists_control(this, SELECT_AFFIX_PREFIX_LABEL)
        ->MoveWindow(inner.left, label_top, middle - kSelectionListsGap - inner.left, kHintHeight);
    selection_lists_control(this, SELECT_AFFIX_SUFFIX_LABEL)
        ->MoveWindow(middle + kSelectionListsGap, label_top,
                     inner.right - middle - kSelectionListsGap, kHintHeight);
    // OK, Cancel and Clear at the bottom.
    const int top = inner.bottom - kButtonHeight;
    // Each button starts where the previous one ended plus the gap, so translated texts of
    // different lengths do not overlap one another.
    int left = inner.left;
    for (int id : {IDOK, IDCANCEL, SELECT_AFFIX_CLEAR}) {
        CWnd *b = selection_lists_control(this, id);
        const int width = selection_lists_text_width(b);
        b->MoveWindow(left, top, width, kButtonHeight);
        left += width + kSelectionListsGap;
    }
    const int list_top = label_top + kHintHeight + kSelectionListsGap;
    const RECT prefix{inner.left, list_top, middle - kSelectionListsGap, top - kSelectionListsGap};
    const RECT suffix{middle + kSelectionListsGap, list_top, inner.right, top - kSelectionListsGap};
    if (!m_lists_created) {
        create_list(m_prefix_list, this, prefix, u"PREFIX_LIST");
        create_list(m_suffix_list, this, suffix, u"SUFFIX_LIST");
        m_lists_created = 1;
        // The prefix goes first, so if it has a single result and is marked chosen, the suffix
        // search already takes that into account. ShowName comes last because it reads both flags.
        Fill(true, true);
        Fill(false, true);
        ShowName();
    } else {
        m_prefix_list.SetRect(&prefix);
        m_suffix_list.SetRect(&suffix);
    }
}

// Searches one side from the current street row, telling the search whether the other side is
// settled. With scratch false an existing selection is carried over; without one it falls back to
// a plain search in the same searcher.
void CSelectStreetAffixDlg::Fill(bool prefix, bool scratch) {
    std::unique_ptr<CDP_Searcher> &searcher = prefix ? m_prefix : m_suffix;
    CDP_TextListField &list = prefix ? m_prefix_list : m_suffix_list;
    const bool other_chosen = prefix ? m_suffix_chosen != 0 : m_prefix_chosen != 0;
    const mdb_find_res *place = m_place.empty() ? nullptr : m_place.data();
    if (!scratch && searcher->HasSelection()) {
        // A new search that keeps the row the user chose.
        auto fresh = std::make_unique<CDP_Searcher>();
        fresh->SearchStreetAffixes(m_maps, m_street, place, prefix, other_chosen);
        // Must precede the move below, which destroys the old searcher and its selection with it.
        fresh->CopySelectionFrom(searcher.get());
        // The list takes the new searcher below, before anything asks it for rows.
        searcher = std::move(fresh);
    } else {
        searcher->SearchStreetAffixes(m_maps, m_street, place, prefix, other_chosen);
    }
    // A single result leaves nothing to decide, so it is selected and its side counts as chosen.
    // When this holds for both sides, OK works without a tap in either list.
    if (searcher->GetResultCount() == 1) {
        searcher->SelectResult(0);
        (prefix ? m_prefix_chosen : m_suffix_chosen) = 1;
    }
    list.SetSearcher(searcher.get(), searcher->HasSelection() ? CDP_LIST_SELECT : 0);
}

void CSelectStreetAffixDlg::Chosen(bool prefix) {
    CDP_Searcher &searcher = prefix ? *m_prefix : *m_suffix;
    const mdb_find_res *row = searcher.GetSelectedRowCopy();
    if (!row)
        return;
    // The picked row replaces the street before the other side is filled, since that search starts
    // from m_street. The flag is set first as well, because Fill passes it on as other_chosen.
    std::copy(row, row + m_maps.GetCount(), m_street);
    (prefix ? m_prefix_chosen : m_suffix_chosen) = 1;
    Fill(!prefix, false);
}

void CSelectStreetAffixDlg::ShowName() {
    std::string name;
    // Keys without a map are skipped, and a later map's label replaces an earlier one, so the last
    // map that has the street supplies the name. If none has it, the name is empty.
    for (unsigned i = 0; i < m_maps.GetCount(); ++i) {
        if (!mdb_obj_key_has_map(&m_street[i]))
            continue;
        CDP_MapFeature rec;
        CDP_MapFeature::Init(&rec, &m_street[i], kStreetKind);
        name = street_affix_label(CDP_MapFeature::GetText(&rec, 0, 1), m_prefix_chosen != 0,
                                  m_suffix_chosen != 0);
    }
    m_name.SetText(name.c_str(), 1, true);
}

BOOL CSelectStreetAffixDlg::OnCommand(WPARAM w, LPARAM l) {
    if (LOWORD(w) == SELECT_AFFIX_CLEAR) {
        // Both flags are reset before the fills, which read the other side's flag and may set
        // their own again when one result is found. The street row keeps the keys of the last
        // choice.
        m_prefix_chosen = m_suffix_chosen = 0;
        Fill(true, true);
        Fill(false, true);
        ShowName();
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommand(w, l);
}

BOOL CSelectStreetAffixDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_LIST_SELECTED) {
        // Both lists send the same message, so the sender is told apart by the address carried in
        // l.
        const auto *list = reinterpret_cast<const CDP_TextListField *>(l);
        if (list == &m_prefix_list)
            Chosen(true);
        else if (list == &m_suffix_list)
            Chosen(false);
        else
            tsk_assert_fail(kFile, __LINE__);
        // Refreshed after either choice, because Chosen may have changed the street row and,
        // through Fill, both flags.
        ShowName();
        *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

void CSelectStreetAffixDlg::OnOK() {
    // Prefix and suffix have to be settled together: one without the other brings a message and
    // the screen stays open.
    if (m_prefix_chosen != m_suffix_chosen) {
        selection_lists_message(this, kTxtBothAffixes);
        return;
    }
    if (m_prefix_chosen && m_prefix->HasSelection()) {
        m_result.TakeFrom(*m_prefix, m_maps.GetCount());
        EndDialog(IDOK);
        return;
    }
    // With neither side chosen, OK counts as a cancel, and ChooseAffixes then leaves the street
    // screen open.
    EndDialog(IDCANCEL);
}

// ---------------------------------------------------------------------------------------------
// Entry points

bool find_select_by_name(CWnd *parent, const CDP_SearchMaps &maps, std::uint8_t mode,
                         const mdb_obj_key &initial, const mdb_find_res *place,
                         find_selection *out) {
    // The dialog and its searcher end with this function, so *out receives a copy with its own
    // row. On a cancel *out is not written.
    CSelectByNameDlg dlg(maps, mode, initial, place, parent);
    if (dlg.DoModal() != IDOK)
        return false;
    *out = dlg.Result();
    return true;
}

bool find_select_from_list(CWnd *parent, const CDP_SearchMaps &maps, std::uint8_t mode,
                           find_selection *out) {
    CSelectListDlg dlg(maps, mode, parent);
    if (dlg.DoModal() != IDOK)
        return false;
    *out = dlg.Result();
    return true;
}

bool find_select_street(CWnd *parent, const CDP_SearchMaps &maps, const mdb_obj_key &initial,
                        const mdb_find_res *place, find_selection *out) {
    // IDOK arrives here by three ways: a picked row, OK with or without a row, or a finished affix
    // choice, which is the one that sets affix_chosen.
    CSelectStreetDlg dlg(maps, initial, place, parent);
    if (dlg.DoModal() != IDOK)
        return false;
    *out = dlg.Result();
    return true;
}
