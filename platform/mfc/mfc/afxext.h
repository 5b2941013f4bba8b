// Image lists, tool bars and the command bar of the class library.
//
// CCeCommandBar's window is the shell's menu bar (a tool bar at the bottom of the screen, owned
// by the frame); it takes no room in the frame's layout. Buttons of a tool bar are updated at
// idle time from the frame's command-update handlers: Enable sets TBSTATE_ENABLED, SetCheck
// TBSTATE_CHECKED (the button shows pressed).
#pragma once

#include "mfc/afxwin.h"

#include "commctrl/commctrl.h"
#include "shell/aygshell.h"

#include <list>

inline constexpr UINT ID_SEPARATOR = 0;
inline constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
inline constexpr DWORD CBRS_TOP = 0x2000;
inline constexpr DWORD CBRS_BOTTOM = 0x8000;
inline constexpr DWORD CBRS_TOOLTIPS = 0x0010;
inline constexpr DWORD CBRS_FLYBY = 0x0020;
inline constexpr DWORD CBRS_SIZE_FIXED = 0x0002;
// The menu-bar record of the library's own resources that a command bar starts from: one
// placeholder button.
inline constexpr UINT AFX_IDR_CE_MENUBAR = 28700;

class CImageList : public CObject {
public:
    CImageList() = default;
    ~CImageList() override { DeleteImageList(); }
    CImageList(const CImageList &) = delete;
    CImageList &operator=(const CImageList &) = delete;

    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // A bitmap resource cut into images of width cx; `mask` is the transparent colour.
    BOOL Create(UINT bitmap_id, int cx, int grow, COLORREF mask);
    BOOL Attach(HIMAGELIST h);
    HIMAGELIST Detach();
    BOOL DeleteImageList();
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    operator HIMAGELIST() const { return m_hImageList; }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    int Add(CBitmap *image, CBitmap *mask);
    int Add(CBitmap *image, COLORREF mask);
    int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    BOOL Replace(int index, CBitmap *image, CBitmap *mask);
    BOOL Remove(int index) { return ImageList_Remove(m_hImageList, index); }
    BOOL Draw(CDC *dc, int index, POINT at, UINT style);
    COLORREF SetBkColor(COLORREF c) { return ImageList_SetBkColor(m_hImageList, c); }

    HIMAGELIST m_hImageList = nullptr;
};

class CToolBarCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    BOOL EnableButton(int id, BOOL enable = TRUE);
    BOOL CheckButton(int id, BOOL check = TRUE);
    BOOL PressButton(int id, BOOL press = TRUE);
    BOOL HideButton(int id, BOOL hide = TRUE);
    BOOL IsButtonEnabled(int id) const;
    BOOL IsButtonChecked(int id) const;
    BOOL IsButtonPressed(int id) const;
    BOOL IsButtonHidden(int id) const;
    BOOL SetState(int id, UINT state);
    int GetState(int id) const;
    // Images of a bitmap resource of the program; the index of the first, or -1.
    int AddBitmap(int count, UINT bitmap_id);
    int AddBitmap(int count, CBitmap *bitmap);
    BOOL AddButtons(int count, const TBBUTTON *buttons);
    BOOL InsertButton(int index, const TBBUTTON *button);
    BOOL DeleteButton(int index);
    BOOL GetButton(int index, TBBUTTON *button) const;
    int GetButtonCount() const;
    UINT CommandToIndex(UINT id) const;
    BOOL GetItemRect(int index, LPRECT rect) const;
    BOOL SetButtonSize(CSize size);
    BOOL SetBitmapSize(CSize size);
    void AutoSize();
    CImageList *SetImageList(CImageList *list);
    BOOL GetButtonInfo(int id, TBBUTTONINFOW *info) const;
    BOOL SetButtonInfo(int id, const TBBUTTONINFOW *info);
    BOOL SetCmdID(int index, UINT id);
    int AddStrings(LPCTSTR strings);
};

class CToolBar : public CControlBar {
public:
    CToolBar() = default;
    ~CToolBar() override;

    using CControlBar::Create;
    virtual BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                        UINT id = AFX_IDW_TOOLBAR);
    // Adds the images and buttons of a tool-bar record of the program; FALSE when it is missing.
    virtual BOOL LoadToolBar(UINT id);
    BOOL LoadBitmap(UINT id);
    // Replaces the buttons: one per id, ID_SEPARATOR for a separator; images in order.
    BOOL SetButtons(const UINT *ids, int count);
    void SetSizes(SIZE button, SIZE image);
    int CommandToIndex(UINT id) const;
    UINT GetItemID(int index) const;
    void GetItemRect(int index, LPRECT rect) const;
    UINT GetButtonStyle(int index) const;
    void SetButtonStyle(int index, UINT style);
    void GetButtonInfo(int index, UINT &id, UINT &style, int &image) const;
    void SetButtonInfo(int index, UINT id, UINT style, int image);
    BOOL SetButtonText(int index, LPCTSTR text);
    int GetCount() const;
    // The bar's window as its control (the same window).
    CToolBarCtrl &GetToolBarCtrl() const;

    CSize CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    void OnUpdateCmdUI(CFrameWnd *target, BOOL disable_if_no_handler) override;

protected:
    // Appends the record's images and buttons.
    BOOL add_record(UINT id);
    // Joins the bar to a frame parent: dock site and control bars.
    void join_frame(CWnd *parent);
    mutable CToolBarCtrl m_ctrl;
};

class CCeCommandBar : public CToolBar {
public:
    ~CCeCommandBar() override;
    // The shell's menu bar for the parent, from the library's placeholder record; the style and
    // id are not used.
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                UINT id = AFX_IDW_TOOLBAR) override;
    // SHCreateMenuBar for the parent with the flags and the menu-bar record (looked up in the
    // program's resources, then the library's); attaches the bar and joins a frame parent, which
    // records the bar as its menu bar.
    virtual BOOL CreateMenuBar(CWnd *parent, DWORD flags, UINT record_id);
    // The command bar's tool tips, in the order of its buttons that are not separators.
    BOOL AddToolTips(UINT count, LPCTSTR *texts);
    // A menu bar sits at the bottom of the screen, outside the frame's client area.
    CSize CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
};

namespace afx {
// The module handle of the class library's own resources.
HINSTANCE library_instance();
} // namespace afx
