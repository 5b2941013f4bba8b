// The common base of the address and intersection screens: tap-to-choose fields for the city,
// postal code, region and one or two streets, each holding the chosen object in every map of the
// map set, and a search that runs on the user-interface thread when Search is tapped.
#pragma once

#include "FindBaseDlg.h"

#include "CDP/CDP_TextField.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the selection lists are asked to choose, and what they answer.
enum class FindChoice : std::uint8_t {
    City,
    PostalCode,
    Countries,
    Regions,
    Street,      // from the street names of the maps
    IndexStreet, // from a product index, with its prefix and suffix forms
};
struct FindChoiceResult {
    mdb_obj_key key{};
    std::vector<mdb_find_res> keys; // one per map of the set; empty: no per-map keys
    bool street_name = false;       // a street chosen by its full name
};
// Runs the selection list of a field (modal): true on OK. The place row may be null; the
// initial key is the field's current key (null for the region lists). The selection lists answer
// by default; a test may put its own choice in their place, and with none a tap does nothing.
using find_choose_fn = bool (*)(FindChoice what, const CDP_SearchMaps &maps,
                                const mdb_find_res *place_row, const mdb_obj_key *initial,
                                CWnd *parent, FindChoiceResult *out);
extern find_choose_fn find_choose_hook;

// One tap-to-choose field.
struct FindAddrField {
    explicit FindAddrField(const char *empty_text);
    bool chosen = false;
    bool street_name = false;
    mdb_obj_key key{};
    std::vector<mdb_find_res> keys;
    CDP_ButtonField button;
    bool HasKey() const { return chosen && key.map_key != 0; }
};

// The label and field of one row of a screen.
struct FindAddrRow {
    int label, field;
};

class CFindAddrIntBaseDlg : public CFindBaseDlg {
public:
    CFindAddrIntBaseDlg(UINT template_id, int category_id, int region_label_id, int city_field_id,
                        std::uint8_t show_sip, std::uint8_t picker, CWnd *parent);

    void StartSearch(std::uint8_t) override {}
    BOOL OnInitDialog() override;

    // 0 countries, 1 regions, 2 no region choice.
    std::uint32_t RegionListMode() const { return m_region_mode; }
    const FindAddrField &City() const { return m_city; }
    const FindAddrField &PostalCode() const { return m_zip; }
    const FindAddrField &Region() const { return m_region; }
    const FindAddrField &Street(int i) const { return i == 0 ? m_street : m_street2; }
    bool RegionShown() const;

    // The region the next screen starts with (the last one chosen), empty when none.
    static std::string RememberedRegion();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    // A field was tapped; false when the id is no field.
    bool OnFieldTap(int id);
    void Choose(FindAddrField &field, FindChoice what, const mdb_find_res *place_row, bool initial);
    void OnStreetField(FindAddrField &street);
    void RefreshTexts();
    void ApplyRegionVisibility();
    void LayoutFieldRows(int &y, const FindAddrRow *rows, int count, int search_id);
    // Runs a search of the screen: the rows it found, shown in the list.
    void ShowSearch(const std::function<void(CDP_Searcher &)> &search, std::uint32_t limit);
    const mdb_find_res *ReferenceKeys() const;
    void CopyRow(FindAddrField &field, const mdb_find_res *row);
    bool AskToLeave(bool chosen);

    FindAddrField m_city, m_zip, m_region, m_street, m_street2;
    int m_region_label_id, m_city_field_id;
    int m_city_id = 0, m_zip_id = 0, m_region_id = 0, m_street_id = 0, m_street2_id = 0;
    std::uint32_t m_region_mode = 2;
    std::uint8_t m_search_tried = 0;
    int m_layout_right = 0;
};
