// The selection lists of the address and intersection screens: full-screen lists of the
// cities, postal codes, streets, countries or regions of a map set, each a thin screen around a
// searcher of its own, and the street's prefix and suffix choice. A chosen row (or "Use All",
// the empty record, which the callers read as any place) ends the screen with 1.
// User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_SearchMaps.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_TextField.h"
#include "CDP/CDP_TextListField.h"
#include "MDB/mdb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr UINT SELECT_BY_NAME_TEMPLATE = 177;
inline constexpr UINT SELECT_LIST_TEMPLATE = 242;
inline constexpr UINT SELECT_STREET_TEMPLATE = 243;
inline constexpr UINT SELECT_AFFIX_TEMPLATE = 244;

inline constexpr int SELECT_BY_NAME_EDIT = 1235;
inline constexpr int SELECT_STREET_HINT = 1313;
inline constexpr int SELECT_STREET_EDIT = 1312;
inline constexpr int SELECT_STREET_AFFIXES = 1314;
inline constexpr int SELECT_AFFIX_NAME = 1317;
inline constexpr int SELECT_AFFIX_PREFIX_LABEL = 1318;
inline constexpr int SELECT_AFFIX_SUFFIX_LABEL = 1319;
inline constexpr int SELECT_AFFIX_CLEAR = 1315;

inline constexpr UINT SELECT_CMD_USE_ALL = 187;
inline constexpr UINT SELECT_CMD_CLEAR = 188;

// What Select By Name lists.
inline constexpr std::uint8_t SELECT_CITIES = 0;
inline constexpr std::uint8_t SELECT_POSTAL_CODES = 1;
inline constexpr std::uint8_t SELECT_STREETS = 2;
// What Select From List lists.
inline constexpr std::uint8_t SELECT_COUNTRIES = 0;
inline constexpr std::uint8_t SELECT_REGIONS = 1;

// A street label with its prefix and suffix marks as the affix screen shows it: before the end
// of a prefix (0x1E, or 0x1B which leaves no space) only once a prefix is chosen, from the start
// of a suffix (0x1F, or 0x1C) only once a suffix is chosen; in capitals.
std::string street_affix_label(const char *label, bool prefix_chosen, bool suffix_chosen);

// What a selection list hands back: the record, whose row of keys (one per map of the set)
// points into `row` when there is one.
struct find_selection {
    find_selection_rec rec;
    std::vector<mdb_find_res> row;
    bool affix_chosen = false; // the street was completed by its prefix and suffix

    find_selection() = default;
    // A copy's record points into the copy's own row.
    find_selection(const find_selection &other) { *this = other; }
    find_selection &operator=(const find_selection &other);

    // The empty record: any place.
    void Clear();
    // Takes the searcher's pick (the empty record without one).
    void TakeFrom(CDP_Searcher &searcher, std::uint32_t width);
};

// The entry points of the address screens: each runs its screen modally over `parent` and
// answers true with *out filled when the user chose (Use All: the empty record), false when the
// user cancelled. `place` is the caller's place row (one key per map of the set, or null).
bool find_select_by_name(CWnd *parent, const CDP_SearchMaps &maps, std::uint8_t mode,
                         const mdb_obj_key &initial, const mdb_find_res *place,
                         find_selection *out);
bool find_select_from_list(CWnd *parent, const CDP_SearchMaps &maps, std::uint8_t mode,
                           find_selection *out);
bool find_select_street(CWnd *parent, const CDP_SearchMaps &maps, const mdb_obj_key &initial,
                        const mdb_find_res *place, find_selection *out);

// The common part: the list field, the map set and the result.
// Ends a list screen when a storage card comes or goes: the maps its rows were read from may be
// gone, and the find screen that opened it closes on the same change.
class SelectionCardWatch : public CDP_EventObserver {
public:
    explicit SelectionCardWatch(CDialog *screen);
    ~SelectionCardWatch() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

private:
    CDialog *m_screen;
};

class CSelectionListDlg : public CSTFullScreenDialogLite {
public:
    CSelectionListDlg(UINT template_id, const char16_t *list_name, const CDP_SearchMaps &maps,
                      CWnd *parent);

    const find_selection &Result() const { return m_result; }
    CDP_TextListField &List() { return m_list; }
    CDP_Searcher &Searcher() { return m_searcher; }

protected:
    // Use All: the empty record, and the screen ends with 1.
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    // A row chosen in the list ends the screen with it; the list follows the input panel.
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    // OK with a chosen row ends the screen with it; without one the user is asked to choose.
    void OnOK() override;
    void OnSize(UINT type, int cx, int cy) override;
    // The command bar's Cancel, Clear (when asked for) and Use All.
    void BuildCommandBar(bool with_clear);
    // Lays out the controls in the rectangle (the layout rectangle less 2 pixels each side);
    // answers the list's rectangle.
    virtual RECT Arrange(const RECT &inner) = 0;
    // The first layout made the list: the first search.
    virtual void OnListReady() = 0;
    void Relayout();
    // Rows that fit in the list (at least one).
    std::uint32_t Rows() const;
    // The list shows the searcher's results, keeping a row the search selected.
    void ShowResults();
    // A chosen row ends the screen with 1 when the searcher has a selection.
    bool TakeSelection();
    // The typed text of an edit in the 8-bit code page.
    std::string EditText(int id);
    void ShowInputPanel(bool up);

    CDP_SearchMaps m_maps;
    // The list shows the searcher's rows up to its end.
    CDP_Searcher m_searcher;
    CDP_TextListField m_list;
    find_selection m_result;
    std::uint8_t m_initialised = 0;
    std::uint8_t m_list_created = 0;
    RECT m_laid_out{};
    const char16_t *m_list_name;
    SelectionCardWatch m_card_watch{this};
};

class CSelectByNameDlg : public CSelectionListDlg {
public:
    CSelectByNameDlg(const CDP_SearchMaps &maps, std::uint8_t mode, const mdb_obj_key &initial,
                     const mdb_find_res *place, CWnd *parent);

    BOOL OnInitDialog() override;
    void Search();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    RECT Arrange(const RECT &inner) override;
    void OnListReady() override { Search(); }

private:
    std::uint8_t m_mode;
    std::u16string m_text;
    std::vector<mdb_find_res> m_place;
};

class CSelectListDlg : public CSelectionListDlg {
public:
    CSelectListDlg(const CDP_SearchMaps &maps, std::uint8_t mode, CWnd *parent);

    BOOL OnInitDialog() override;

protected:
    RECT Arrange(const RECT &inner) override;
    void OnListReady() override;

private:
    std::uint8_t m_mode;
};

class CSelectStreetDlg : public CSelectionListDlg {
public:
    CSelectStreetDlg(const CDP_SearchMaps &maps, const mdb_obj_key &initial,
                     const mdb_find_res *place, CWnd *parent);

    BOOL OnInitDialog() override;
    void Search();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    RECT Arrange(const RECT &inner) override;
    void OnListReady() override { Search(); }
    // OK ends the screen also without a chosen row: any street.
    void OnOK() override;

private:
    void ChooseAffixes();

    std::u16string m_text;
    std::vector<mdb_find_res> m_place;
};

class CSelectStreetAffixDlg : public CSTFullScreenDialogLite {
public:
    // street: the street's row of keys (one per map of the set), rewritten in place by the
    // choices; place: the caller's place row or null.
    CSelectStreetAffixDlg(const CDP_SearchMaps &maps, mdb_find_res *street,
                          const mdb_find_res *place, CWnd *parent);

    BOOL OnInitDialog() override;

    const find_selection &Result() const { return m_result; }
    bool PrefixChosen() const { return m_prefix_chosen != 0; }
    bool SuffixChosen() const { return m_suffix_chosen != 0; }
    const std::string &StreetName() const { return m_name.Text(); }
    CDP_TextListField &PrefixList() { return m_prefix_list; }
    CDP_TextListField &SuffixList() { return m_suffix_list; }
    CDP_Searcher &PrefixSearcher() { return *m_prefix; }
    CDP_Searcher &SuffixSearcher() { return *m_suffix; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnOK() override;

private:
    void Relayout();
    // Searches the affixes of one list again; from scratch or keeping the list's selection.
    void Fill(bool prefix, bool scratch);
    void Chosen(bool prefix);
    void ShowName();

    CDP_SearchMaps m_maps;
    mdb_find_res *m_street;
    std::vector<mdb_find_res> m_place;
    std::unique_ptr<CDP_Searcher> m_prefix;
    std::unique_ptr<CDP_Searcher> m_suffix;
    CDP_TextListField m_prefix_list;
    CDP_TextListField m_suffix_list;
    CDP_TextField m_name;
    std::uint8_t m_prefix_chosen = 0;
    std::uint8_t m_suffix_chosen = 0;
    find_selection m_result;
    std::uint8_t m_initialised = 0;
    std::uint8_t m_lists_created = 0;
    RECT m_laid_out{};
    SelectionCardWatch m_card_watch{this};
};
