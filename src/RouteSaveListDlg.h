// Saved routes: the active route saved under a typed name, the saved routes in their order with
// a one-line summary of the selected one, and Activate, Edit, Delete and Delete All from a menu
// that a tap-and-hold on the list opens.
#pragma once

#include "STFullScreen.h"

#include "ScreenDlgs.h"

#include "mfc/afx.h"

#include <cstdint>
#include <span>
#include <string>

struct udb_rte_rec;

inline constexpr UINT ROUTE_SAVE_LIST_TEMPLATE = 168;
inline constexpr int ROUTE_SAVE_CURRENT_LABEL = 1189;
inline constexpr int ROUTE_SAVE_NAME = 1190;
inline constexpr int ROUTE_SAVE_BUTTON = 1191;
inline constexpr int ROUTE_SAVE_FREE = 1192;
inline constexpr int ROUTE_SAVE_LIST = 1193;
inline constexpr int ROUTE_SAVE_SUMMARY = 1348;
inline constexpr UINT ROUTE_CMD_ACTIVATE = 149;
inline constexpr UINT ROUTE_CMD_EDIT = 150;
inline constexpr UINT ROUTE_CMD_DELETE = 151;
inline constexpr UINT ROUTE_CMD_DELETE_ALL = 152;

// An item of the route screens' pop-up menus: command and text id (0 and 0: a separator).
struct RouteMenuItem {
    UINT id;
    std::uint16_t text;
};
// Makes `menu` a pop-up menu of the items.
void route_menu_build(CMenu &menu, std::span<const RouteMenuItem> items);

class CRouteSaveListDlg : public CSTFullScreenDialogLite {
public:
    explicit CRouteSaveListDlg(CWnd *parent);
    ~CRouteSaveListDlg() override;

    // "%02d" and "Saved Route(s) Free" for n free slots.
    static std::string FreeText(unsigned n);
    // The route's estimated distance with one decimal, in kilometres or miles.
    static std::string Distance(const udb_rte_rec &rec, bool kilometres);
    // Distance, time and via points of a route in one line, in kilometres or miles.
    static std::string Summary(const udb_rte_rec &rec, bool kilometres);

    BOOL OnInitDialog() override;
    void Refresh(bool menu_only);
    void OnSave();
    void OnSelChange();

    CDragListBox &List() { return m_list; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    std::uint8_t SelectedRoute() const;
    int Ask(std::uint16_t text);
    void Message(std::uint16_t text);
    void Layout();

    CDragListBox m_list;
    CString m_name;
    CString m_free;
    CString m_summary;
    CMenu m_menu;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};
