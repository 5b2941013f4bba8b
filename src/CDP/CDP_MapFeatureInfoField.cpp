/*
 * Turns the key of a map object into paragraphs of text and shows them in a text field that fills
 * a panel window. The key's type decides which texts are gathered: simple objects give at most one
 * paragraph, while points combine name, street, place and details and may add further paragraphs.
 * The panel is constructed with a key, which also registers its window class, and is then created
 * as a window. Its inner field comes into being at the first size message with a real area, and
 * each such message rebuilds the text.
 */
#include "CDP/CDP_MapFeatureInfoField.h"

#include "CDP/CDP_FeatureDetails.h"
#include "TSK/tsk.h"

#include <string>

namespace {

constexpr char kMapFeatureInfoFieldFile[] = "CDP/CDP_MapFeatureInfoField.cpp";
constexpr std::uint32_t kFieldStyle = 3;
constexpr std::uint16_t kFieldColours = 3585;

void map_feature_info_field_register_class() {
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hbrBackground = GetSysColorBrush(COLOR_STATIC);
    wc.lpszClassName = CDP_MAP_FEATURE_INFO_CLASS;
    // A class that already exists counts as success, since the static flag only knows about
    // registrations made through this function.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        tsk_assert_fail(kMapFeatureInfoFieldFile, __LINE__);
    registered = true;
}

std::string map_feature_info_field_text(const mdb_obj_key &key, std::uint8_t kind,
                                        std::uint8_t mode) {
    return cdp_feature_attrs().Text(key, kind, mode);
}

// An empty text adds no paragraph, so the list can end up empty.
void add_single(CDP_ParagraphText *list, const std::string &t) {
    if (!t.empty())
        list->Add({0, PLM_String(t.c_str())});
}

} // namespace

void cdp_feature_info_paragraphs(const mdb_obj_key &key, CDP_ParagraphText *list) {
    // Earlier contents are dropped, so a caller may reuse one list for several objects.
    list->RemoveAll();
    switch (key.type) {
    case 15:
        add_single(list, map_feature_info_field_text(key, 11, 0));
        break;
    case 1:
        add_single(list, map_feature_info_field_text(key, 10, 0));
        break;
    case 4:
    case 5:
        add_single(list, map_feature_info_field_text(key, 3, 2));
        break;
    case 8: {
        PLM_String address;
        CDP_FeatureDetails::GetAddress(key, &address);
        add_single(list, address.GetBuffer());
        break;
    }
    default: {
        if (!cdp_feature_is_point(key.type)) {
            list->Add({0, PLM_String("Unhandled zorm id class.")});
            break;
        }
        const std::string street = map_feature_info_field_text(key, 18, 0);
        std::string p = map_feature_info_field_text(key, 9, 0) + "\r\n" + street;
        // An empty secondary text counts as shown already.
        const std::string second = map_feature_info_field_text(key, 18, 2);
        // The secondary text is added only if it is not already part of what is shown. After "Main
        // St", a secondary "Main" is dropped, while "Route 5" is added as " (Route 5)".
        if (p.find(second) == std::string::npos && street.find(second) == std::string::npos)
            p += " (" + second + ")";
        const std::string place = map_feature_info_field_text(key, 4, 2);
        if (!place.empty())
            p += "\r\n" + place;
        PLM_String details;
        CDP_FeatureDetails::GetDetails(key, &details);
        if (!details.IsEmpty())
            p += std::string("\r\n") + details.GetBuffer();
        CDP_ParagraphText chart;
        CDP_FeatureDetails::GetInfoParagraphs(key, &chart);
        list->Add({0, PLM_String(p.c_str())});
        // Copied over as separate paragraphs after the joined text, so each keeps whatever else
        // its CDP_Paragraph carries.
        for (std::uint16_t i = 0; i < chart.GetCount(); ++i) {
            CDP_Paragraph c;
            chart.Get(i, &c);
            list->Add(c);
        }
        break;
    }
    }
}

// The key must belong to a map. The class is registered here because CreatePanel creates the
// window by that class name.
CDP_MapFeatureInfoField::CDP_MapFeatureInfoField(const mdb_obj_key &key)
    : m_field(kFieldStyle, kFieldColours), m_key(key) {
    if (key.map_key == 0)
        tsk_assert_fail(kMapFeatureInfoFieldFile, __LINE__);
    map_feature_info_field_register_class();
}

CDP_MapFeatureInfoField::~CDP_MapFeatureInfoField() {
    // The inner field goes first, while its parent window still exists.
    m_field.DestroyWindow();
    DestroyWindow();
}

BOOL CDP_MapFeatureInfoField::CreatePanel(const char16_t *name, DWORD style, const RECT &r,
                                          CWnd *parent, UINT id) {
    return CWnd::Create(CDP_MAP_FEATURE_INFO_CLASS, name, style, r, parent, id);
}

BOOL CDP_MapFeatureInfoField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_SIZE) {
        RECT r;
        CWnd::GetClientRect(&r);
        // An empty client area is ignored, so the field is never created without room; creation
        // waits for a later size message.
        if (r.right > r.left && r.bottom > r.top) {
            if (!m_created) {
                if (!m_field.CreateField(r, this, 0))
                    tsk_assert_fail(kMapFeatureInfoFieldFile, __LINE__);
                m_created = 1;
            } else {
                m_field.MoveWindow(&r, TRUE);
            }
            Fill();
        }
        *result = 0;
        return TRUE;
    }
    return CWnd::OnWndMsg(msg, w, l, result);
}

// Reads the texts anew from the key each time and replaces all paragraphs of the field, which must
// already have been created.
void CDP_MapFeatureInfoField::Fill() {
    CDP_ParagraphText list;
    cdp_feature_info_paragraphs(m_key, &list);
    m_field.SetParagraphs(list);
}
