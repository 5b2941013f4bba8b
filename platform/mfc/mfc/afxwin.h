// The class library's window classes: CObject, CCmdTarget, CWnd, CWinApp, CFrameWnd, CDialog,
// the device-context and graphic-object wrappers, CMenu, CButton and CStatic.
//
// Dispatch: every window a CWnd creates or subclasses runs AfxWndProc, which finds the object
// in the process-wide handle map and calls WindowProc -> OnWndMsg -> the tables of afx_tables.h
// and the virtual OnXxx handlers, whose bases call Default() (the window's previous procedure).
// A child's WM_COMMAND, WM_NOTIFY and WM_CTLCOLOR* reach the child's OnChildNotify first.
//
// Lifetime: FromHandle of a handle that no object owns gives a temporary object, deleted at the
// thread's next idle time. A window destroyed inside one of its own handlers gets PostNcDestroy
// only after the outermost handler of that window has returned. Deleting an object whose window
// lives destroys the window first. Calls through an object whose window is gone fail or give 0.
#pragma once

#include "mfc/afx_tables.h"
#include "mfc/afxgeom.h"
#include "mfc/afxstr.h"

#include "gwe/dialog.h"
#include "gwe/gdi.h"
#include "gwe/menu.h"
#include "gwe/res.h"
#include "gwe/window.h"

#include <list>
#include <memory>
#include <vector>

using LPCREATESTRUCT = CREATESTRUCTW *;
using CREATESTRUCT = CREATESTRUCTW;
using LOGFONT = LOGFONTW;
using LPTEXTMETRIC = TEXTMETRICW *;
using TEXTMETRIC = TEXTMETRICW;

inline constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;
inline constexpr UINT WM_KICKIDLE = 0x036A;
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
inline constexpr UINT ID_APP_ABOUT = 0xE140;
inline constexpr UINT ID_APP_EXIT = 0xE141;

class CWnd;
class CDC;
class CMenu;
class CFont;
class CWinApp;
class CDataExchange;

class CObject {
public:
    virtual ~CObject() = default;
};

struct CCreateContext {};

class CCmdTarget : public CObject {
public:
    // Routes a command (CN_COMMAND, a notification code, afx::notify(code)) or a command-update
    // request (CN_UPDATE_COMMAND_UI, extra = the CCmdUI) to this target's handlers. With `info`
    // it only says whether a handler exists. TRUE when handled.
    virtual BOOL OnCmdMsg(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info);

    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

protected:
    // The class's command table (afx_tables.h); each override chains to its base.
    virtual BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info);
};

// ---- Graphic objects and device contexts ----

class CGdiObject : public CObject {
public:
    CGdiObject() = default;
    ~CGdiObject() override;
    CGdiObject(const CGdiObject &) = delete;
    CGdiObject &operator=(const CGdiObject &) = delete;

    // A temporary object for a handle, of the class that matches the handle's object type.
    static CGdiObject *FromHandle(HGDIOBJ h);
    BOOL Attach(HGDIOBJ h);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
    int GetObject(int size, LPVOID out) const { return GetObjectW(m_hObject, size, out); }
    BOOL CreateStockObject(int index);

    HGDIOBJ m_hObject = nullptr;
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color) {
        return Attach(::CreatePen(style, width, color));
    }
    BOOL CreatePenIndirect(const LOGPEN *pen) { return Attach(::CreatePenIndirect(pen)); }
    static CPen *FromHandle(HPEN h) { return static_cast<CPen *>(CGdiObject::FromHandle(h)); }
    operator HPEN() const { return m_hObject; }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
    BOOL CreateSysColorBrush(int index);
    BOOL CreatePatternBrush(class CBitmap *bitmap);
    static CBrush *FromHandle(HBRUSH h) { return static_cast<CBrush *>(CGdiObject::FromHandle(h)); }
    operator HBRUSH() const { return m_hObject; }
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTW *lf) { return Attach(::CreateFontIndirectW(lf)); }
    // Height in tenths of a point.
    BOOL CreatePointFont(int point_size_10, LPCTSTR face, CDC *dc = nullptr);
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strike_out, BYTE char_set, BYTE out_precision,
                    BYTE clip_precision, BYTE quality, BYTE pitch_and_family, LPCTSTR face);
    int GetLogFont(LOGFONTW *lf) const { return GetObjectW(m_hObject, sizeof(LOGFONTW), lf); }
    static CFont *FromHandle(HFONT h) { return static_cast<CFont *>(CGdiObject::FromHandle(h)); }
    operator HFONT() const { return m_hObject; }
};

class CBitmap : public CGdiObject {
public:
    // FALSE when the program's module has no such bitmap.
    BOOL LoadBitmap(UINT id);
    BOOL CreateCompatibleBitmap(CDC *dc, int width, int height);
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bpp, const void *bits) {
        return Attach(::CreateBitmap(width, height, planes, bpp, bits));
    }
    int GetBitmap(BITMAP *bm) const { return GetObjectW(m_hObject, sizeof(BITMAP), bm); }
    static CBitmap *FromHandle(HBITMAP h) {
        return static_cast<CBitmap *>(CGdiObject::FromHandle(h));
    }
    operator HBITMAP() const { return m_hObject; }
};

class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    BOOL CreateRectRgnIndirect(LPCRECT r) { return Attach(::CreateRectRgnIndirect(r)); }
    int CombineRgn(CRgn *a, CRgn *b, int mode) {
        return ::CombineRgn(m_hObject, a ? a->m_hObject : nullptr, b ? b->m_hObject : nullptr,
                            mode);
    }
    BOOL SetRectRgn(int l, int t, int r, int b) { return ::SetRectRgn(m_hObject, l, t, r, b); }
    int OffsetRgn(int dx, int dy) { return ::OffsetRgn(m_hObject, dx, dy); }
    int GetRgnBox(LPRECT r) const { return ::GetRgnBox(m_hObject, r); }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(m_hObject, x, y); }
    BOOL RectInRegion(LPCRECT r) const { return ::RectInRegion(m_hObject, r); }
    static CRgn *FromHandle(HRGN h) { return static_cast<CRgn *>(CGdiObject::FromHandle(h)); }
    operator HRGN() const { return m_hObject; }
};

class CDC : public CObject {
public:
    CDC() = default;
    // Deletes a device context it holds; Detach one that belongs to somebody else first.
    ~CDC() override;
    CDC(const CDC &) = delete;
    CDC &operator=(const CDC &) = delete;

    static CDC *FromHandle(HDC h);
    BOOL Attach(HDC h);
    HDC Detach();
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    BOOL CreateCompatibleDC(CDC *dc);
    BOOL DeleteDC();
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
    CWnd *GetWindow() const;

    CPen *SelectObject(CPen *pen);
    CBrush *SelectObject(CBrush *brush);
    CFont *SelectObject(CFont *font);
    CBitmap *SelectObject(CBitmap *bitmap);
    int SelectObject(CRgn *region);
    CGdiObject *SelectStockObject(int index);
    HGDIOBJ SelectObject(HGDIOBJ h) { return ::SelectObject(m_hDC, h); }
    CFont *GetCurrentFont() const;

    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    int GetBkMode() const { return ::GetBkMode(m_hDC); }
    int SetROP2(int mode) { return ::SetROP2(m_hDC, mode); }
    UINT SetTextAlign(UINT align) { return ::SetTextAlign(m_hDC, align); }

    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL LineTo(POINT p) { return ::LineTo(m_hDC, p.x, p.y); }
    BOOL Polyline(const POINT *p, int n) { return ::Polyline(m_hDC, p, n); }
    BOOL Polygon(const POINT *p, int n) { return ::Polygon(m_hDC, p, n); }
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(LPCRECT r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
    BOOL RoundRect(int l, int t, int r, int b, int w, int h) {
        return ::RoundRect(m_hDC, l, t, r, b, w, h);
    }
    BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
    BOOL Ellipse(LPCRECT r) { return ::Ellipse(m_hDC, r->left, r->top, r->right, r->bottom); }
    void FillRect(LPCRECT r, CBrush *brush) {
        ::FillRect(m_hDC, r, brush ? brush->m_hObject : nullptr);
    }
    void FillSolidRect(LPCRECT r, COLORREF c);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF c);
    void FrameRect(LPCRECT r, CBrush *brush) {
        ::FrameRect(m_hDC, r, brush ? brush->m_hObject : nullptr);
    }
    void InvertRect(LPCRECT r) { ::InvertRect(m_hDC, r); }
    BOOL DrawEdge(LPRECT r, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, r, edge, flags); }
    void DrawFocusRect(LPCRECT r) { ::DrawFocusRect(m_hDC, r); }
    BOOL FillRgn(CRgn *rgn, CBrush *brush) {
        return ::FillRgn(m_hDC, rgn ? rgn->m_hObject : nullptr, brush ? brush->m_hObject : nullptr);
    }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }

    BOOL BitBlt(int x, int y, int cx, int cy, CDC *src, int xs, int ys, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, xs, ys, rop);
    }
    BOOL StretchBlt(int x, int y, int cx, int cy, CDC *src, int xs, int ys, int cxs, int cys,
                    DWORD rop) {
        return ::StretchBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, xs, ys, cxs, cys, rop);
    }
    BOOL PatBlt(int x, int y, int cx, int cy, DWORD rop) {
        return ::PatBlt(m_hDC, x, y, cx, cy, rop);
    }

    BOOL TextOut(int x, int y, LPCTSTR text, int count);
    BOOL TextOut(int x, int y, const CString &text) {
        return TextOut(x, y, text, text.GetLength());
    }
    BOOL ExtTextOut(int x, int y, UINT options, LPCRECT r, LPCTSTR text, UINT count,
                    const int *dx) {
        return ::ExtTextOutW(m_hDC, x, y, options, r, text, count, dx);
    }
    BOOL ExtTextOut(int x, int y, UINT options, LPCRECT r, const CString &text, const int *dx) {
        return ExtTextOut(x, y, options, r, text, static_cast<UINT>(text.GetLength()), dx);
    }
    int DrawText(LPCTSTR text, int count, LPRECT r, UINT format) {
        return ::DrawTextW(m_hDC, text, count, r, format);
    }
    int DrawText(const CString &text, LPRECT r, UINT format) {
        return ::DrawTextW(m_hDC, text, text.GetLength(), r, format);
    }
    CSize GetTextExtent(LPCTSTR text, int count) const;
    CSize GetTextExtent(const CString &text) const { return GetTextExtent(text, text.GetLength()); }
    BOOL GetTextMetrics(LPTEXTMETRIC tm) const { return ::GetTextMetricsW(m_hDC, tm); }

    int SelectClipRgn(CRgn *rgn) { return ::SelectClipRgn(m_hDC, rgn ? rgn->m_hObject : nullptr); }
    int IntersectClipRect(int l, int t, int r, int b) {
        return ::IntersectClipRect(m_hDC, l, t, r, b);
    }
    int IntersectClipRect(LPCRECT r) {
        return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom);
    }
    int ExcludeClipRect(int l, int t, int r, int b) { return ::ExcludeClipRect(m_hDC, l, t, r, b); }
    int GetClipBox(LPRECT r) const { return ::GetClipBox(m_hDC, r); }

    HDC m_hDC = nullptr;
};

// BeginPaint and EndPaint around its life.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd *wnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd = nullptr;
};

// GetDC and ReleaseDC around its life.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd *wnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd = nullptr;
};

class CWindowDC : public CDC {
public:
    explicit CWindowDC(CWnd *wnd);
    ~CWindowDC() override;

protected:
    HWND m_hWnd = nullptr;
};

// ---- Menus ----

class CMenu : public CObject {
public:
    CMenu() = default;
    // Destroys a menu it holds; Detach one that belongs to somebody else first.
    ~CMenu() override;
    CMenu(const CMenu &) = delete;
    CMenu &operator=(const CMenu &) = delete;

    static CMenu *FromHandle(HMENU h);
    BOOL Attach(HMENU h);
    HMENU Detach();
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }

    BOOL CreateMenu() { return Attach(::CreateMenu()); }
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    // FALSE when the program's module has no such menu.
    BOOL LoadMenu(UINT id);
    BOOL DestroyMenu();

    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) {
        return ::AppendMenuW(m_hMenu, flags, id, text);
    }
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) {
        return ::InsertMenuW(m_hMenu, position, flags, id, text);
    }
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) {
        return ::ModifyMenuW(m_hMenu, position, flags, id, text);
    }
    BOOL RemoveMenu(UINT position, UINT flags) { return ::RemoveMenu(m_hMenu, position, flags); }
    BOOL DeleteMenu(UINT position, UINT flags) { return ::DeleteMenu(m_hMenu, position, flags); }
    UINT EnableMenuItem(UINT item, UINT enable) { return ::EnableMenuItem(m_hMenu, item, enable); }
    UINT CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
    BOOL CheckMenuRadioItem(UINT first, UINT last, UINT item, UINT flags) {
        return ::CheckMenuRadioItem(m_hMenu, first, last, item, flags);
    }
    UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    UINT GetMenuState(UINT item, UINT flags) const;
    int GetMenuString(UINT item, CString &text, UINT flags) const;
    BOOL GetMenuItemInfo(UINT item, MENUITEMINFOW *info, BOOL by_position = FALSE) const {
        return ::GetMenuItemInfoW(m_hMenu, item, by_position, info);
    }
    CMenu *GetSubMenu(int position) const;
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd *owner, LPCRECT rect = nullptr);

    HMENU m_hMenu = nullptr;
};

// ---- Windows ----

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    // The object that owns the window, or a temporary one (deleted at idle); NULL for NULL.
    static CWnd *FromHandle(HWND h);
    // The object that owns the window, or NULL.
    static CWnd *FromHandlePermanent(HWND h);
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // Puts the object in the handle map for the window without subclassing it.
    BOOL Attach(HWND h);
    HWND Detach();
    // Attaches the object and routes the window's messages through it.
    BOOL SubclassWindow(HWND h);
    BOOL SubclassDlgItem(UINT id, CWnd *parent);
    HWND UnsubclassWindow();

    virtual BOOL PreCreateWindow(CREATESTRUCT &cs);
    virtual BOOL Create(LPCTSTR class_name, LPCTSTR window_name, DWORD style, const RECT &rect,
                        CWnd *parent, UINT id, CCreateContext *context = nullptr);
    BOOL CreateEx(DWORD ex_style, LPCTSTR class_name, LPCTSTR window_name, DWORD style,
                  const RECT &rect, CWnd *parent, UINT id, LPVOID param = nullptr);
    BOOL CreateEx(DWORD ex_style, LPCTSTR class_name, LPCTSTR window_name, DWORD style, int x,
                  int y, int cx, int cy, HWND parent, HMENU id_or_menu, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    // Messages
    virtual LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l);
    virtual BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM w, LPARAM l);
    // The current message to the window's previous procedure.
    LRESULT Default();
    virtual BOOL PreTranslateMessage(MSG *msg);
    // PreTranslateMessage of the message's window and its ancestors up to `stop`; TRUE when one
    // of them consumed it.
    static BOOL WalkPreTranslateTree(HWND stop, MSG *msg);
    virtual BOOL OnCommand(WPARAM w, LPARAM l);
    virtual BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result);
    virtual BOOL OnChildNotify(UINT msg, WPARAM w, LPARAM l, LRESULT *result);
    virtual void PostNcDestroy() {}
    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const;
    BOOL PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const;
    BOOL SendNotifyMessage(UINT msg, WPARAM w, LPARAM l) const;
    LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM w = 0, LPARAM l = 0) const;

    // Relations
    CWnd *GetParent() const;
    CWnd *GetOwner() const { return GetParent(); }
    CWnd *GetTopLevelParent() const;
    CWnd *GetWindow(UINT relation) const;
    CWnd *GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    BOOL IsChild(const CWnd *wnd) const;
    static CWnd *GetFocus();
    static CWnd *GetActiveWindow();
    static CWnd *GetForegroundWindow();
    static CWnd *GetCapture();
    static CWnd *WindowFromPoint(POINT p);
    static CWnd *FindWindow(LPCTSTR class_name, LPCTSTR window_name);

    // State and geometry
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    void SetWindowText(LPCTSTR text);
    int GetWindowText(LPTSTR buffer, int max_count) const;
    void GetWindowText(CString &text) const;
    int GetWindowTextLength() const;
    void GetClientRect(LPRECT r) const;
    void GetWindowRect(LPRECT r) const;
    void ClientToScreen(LPPOINT p) const;
    void ClientToScreen(LPRECT r) const;
    void ScreenToClient(LPPOINT p) const;
    void ScreenToClient(LPRECT r) const;
    void MapWindowPoints(CWnd *to, LPRECT r) const;
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT r, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd *after, int x, int y, int cx, int cy, UINT flags);
    BOOL ShowWindow(int how);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }
    CWnd *SetFocus();
    CWnd *SetActiveWindow();
    BOOL SetForegroundWindow();
    void BringWindowToTop();
    CWnd *SetCapture();
    void CenterWindow(CWnd *alternate = nullptr);

    // Painting
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT r, BOOL erase = TRUE);
    void ValidateRect(LPCRECT r);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT r = nullptr, CRgn *rgn = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    CDC *GetDC();
    CDC *GetWindowDC();
    int ReleaseDC(CDC *dc);
    void SetFont(CFont *font, BOOL redraw = TRUE);
    CFont *GetFont() const;

    // Timers
    UINT_PTR SetTimer(UINT_PTR id, UINT ms, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);

    // Dialog items
    void SetDlgItemText(int id, LPCTSTR text);
    int GetDlgItemText(int id, CString &text) const;
    void SetDlgItemInt(int id, UINT value, BOOL is_signed = TRUE);
    UINT GetDlgItemInt(int id, BOOL *translated = nullptr, BOOL is_signed = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    CWnd *GetNextDlgTabItem(CWnd *control, BOOL previous = FALSE) const;

    // The window's menu (the frame's menu-bar menu); NULL when none.
    CMenu *GetMenu() const;

    // Data exchange: TRUE reads the controls into the members (nothing is stored unless every
    // field is good), FALSE writes the members into the controls.
    BOOL UpdateData(BOOL save_and_validate = TRUE);
    virtual void DoDataExchange(CDataExchange *) {}

    // The window's own scroll bars (SB_HORZ, SB_VERT).
    BOOL SetScrollInfo(int bar, LPSCROLLINFO info, BOOL redraw = TRUE);
    BOOL GetScrollInfo(int bar, LPSCROLLINFO info, UINT mask = SIF_ALL);
    int SetScrollPos(int bar, int pos, BOOL redraw = TRUE);
    int GetScrollPos(int bar) const;
    void SetScrollRange(int bar, int min, int max, BOOL redraw = TRUE);
    void GetScrollRange(int bar, LPINT min, LPINT max) const;
    int GetScrollLimit(int bar);
    void ScrollWindow(int dx, int dy, LPCRECT scroll = nullptr, LPCRECT clip = nullptr);
    int ScrollWindowEx(int dx, int dy, LPCRECT scroll, LPCRECT clip, CRgn *update,
                       LPRECT update_rect, UINT flags);

    HWND m_hWnd = nullptr;

protected:
    // The class's private-message table (afx_tables.h); each override chains to its base.
    virtual BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result);
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;

    // Handlers. Each base calls Default().
    virtual int OnCreate(LPCREATESTRUCT cs);
    virtual void OnDestroy();
    virtual void OnNcDestroy();
    virtual void OnClose();
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnMove(int x, int y);
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(CDC *dc);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnLButtonDown(UINT flags, CPoint p);
    virtual void OnLButtonUp(UINT flags, CPoint p);
    virtual void OnLButtonDblClk(UINT flags, CPoint p);
    virtual void OnMouseMove(UINT flags, CPoint p);
    virtual void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    virtual void OnKeyUp(UINT ch, UINT repeat, UINT flags);
    virtual void OnChar(UINT ch, UINT repeat, UINT flags);
    virtual void OnSetFocus(CWnd *old);
    virtual void OnKillFocus(CWnd *next);
    virtual void OnActivate(UINT state, CWnd *other, BOOL minimized);
    virtual void OnShowWindow(BOOL show, UINT status);
    virtual void OnEnable(BOOL enable);
    virtual HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color);
    virtual void OnInitMenuPopup(CMenu *popup, UINT index, BOOL system_menu);
    virtual void OnSettingChange(UINT flags, LPCTSTR section);
    virtual LRESULT OnHotKey(WPARAM w, LPARAM l);
    virtual BOOL OnDeviceChange(UINT event, DWORD_PTR data);
    virtual BOOL OnCopyData(CWnd *from, COPYDATASTRUCT *data);
    virtual void OnCaptureChanged(CWnd *wnd);
    virtual void OnCancelMode();

    WNDPROC m_pfnSuper = nullptr;

private:
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT AfxCallWndProc(CWnd *, HWND, UINT, WPARAM, LPARAM);
    friend void AfxDeleteTempMaps();
    friend struct AfxWndAccess;
    bool m_bTemporary = false;
    int m_nDispatchDepth = 0;
    bool m_bPostNcDestroyDue = false;
};

LRESULT AfxWndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
// Deletes the calling thread's temporary window, device-context, graphic-object and menu
// objects (the application's idle time does it).
void AfxDeleteTempMaps();
namespace afx {
// How many temporary objects the calling thread holds now (for tests).
std::size_t temporary_objects();
} // namespace afx
// Registers (once) a window class with DefWindowProc and the given styles, cursor, brush and
// icon, and returns its name.
LPCTSTR AfxRegisterWndClass(UINT class_style, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);

// ---- Application ----

class CWinThread : public CCmdTarget {
public:
    virtual BOOL InitInstance() { return FALSE; }
    // The message pump: idle time, PreTranslateMessage, dispatch; ExitInstance at WM_QUIT.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG *msg);
    // Idle time: count 0 sends WM_IDLEUPDATECMDUI to the main window, count 1 deletes the
    // temporary objects. TRUE asks for more idle time.
    virtual BOOL OnIdle(LONG count);
    virtual int ExitInstance();
    virtual BOOL PumpMessage();
    virtual CWnd *GetMainWnd() { return m_pMainWnd; }

    CWnd *m_pMainWnd = nullptr;
    MSG m_msgCur{};
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCTSTR app_name = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication() { return TRUE; }
    BOOL InitInstance() override { return TRUE; }
    int Run() override;
    int ExitInstance() override;

    // 1 counts a wait up (the wait cursor shows), -1 down (it goes at 0), 0 shows it again
    // while the count is above 0.
    virtual void DoWaitCursor(int code);
    int wait_cursor_count() const { return m_nWaitCursorCount; }

    // The registry key under HKEY_CURRENT_USER\Software that the profile calls use.
    void SetRegistryKey(LPCTSTR key);
    UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int default_value);
    BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
    CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR default_value = nullptr);
    BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);

    HICON LoadIcon(UINT id) const;

    HINSTANCE m_hInstance = nullptr;
    LPTSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOW;
    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszRegistryKey = nullptr;
    LPCTSTR m_pszProfileName = nullptr;

private:
    int m_nWaitCursorCount = 0;
    CString m_strAppName, m_strRegistryKey, m_strCmdLine;
    friend int AfxWinMainCore(CWinApp *, LPCTSTR);
};

CWinApp *AfxGetApp();
CWnd *AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
LPCTSTR AfxGetAppName();
// A message box owned by the main window, with the application's name as its caption.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT help_id = 0);
int AfxMessageBox(UINT text_id, UINT type = MB_OK, UINT help_id = UINT(-1));
void AfxPostQuitMessage(int code);

// The library's entry point after the platform has started: runs the one CWinApp on the calling
// thread (InitApplication, InitInstance, Run) and returns its exit code.
int AfxWinMainCore(CWinApp *app, LPCTSTR command_line);
// The whole start: the platform's options, device folder, display and shell, then
// AfxWinMainCore with the arguments that are not the platform's.
int AfxWinMain(int argc, char **argv);

// ---- Control bars and frames ----

class CFrameWnd;

class CControlBar : public CWnd {
public:
    // The size the bar takes in its frame's layout.
    virtual CSize CalcFixedLayout(BOOL stretch, BOOL horizontal);
    virtual CSize CalcDynamicLayout(int length, DWORD mode);
    // Sets the bar's items from the target's command-update handlers.
    virtual void OnUpdateCmdUI(CFrameWnd *target, BOOL disable_if_no_handler) = 0;
    DWORD GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(DWORD style) { m_dwStyle = style; }
    CFrameWnd *m_pDockSite = nullptr;

protected:
    DWORD m_dwStyle = 0;
};

class CFrameWnd : public CWnd {
public:
    CFrameWnd() = default;
    ~CFrameWnd() override;

    // Title: the first field of string `id` (up to '\n'). The frame is placed on the visible
    // desktop; FALSE when the string is missing or the window cannot be made.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPED | FWS_ADDTOTITLE,
                           CWnd *parent = nullptr, CCreateContext *context = nullptr);
    using CWnd::Create;
    BOOL Create(LPCTSTR class_name, LPCTSTR title, DWORD style = WS_OVERLAPPED,
                const RECT &rect = RECT{0, 0, 0, 0}, CWnd *parent = nullptr,
                LPCTSTR menu_name = nullptr, DWORD ex_style = 0, CCreateContext *context = nullptr);
    BOOL PreCreateWindow(CREATESTRUCT &cs) override;
    // The pane (child 0xE900), which gets commands first.
    CWnd *GetActiveView() const;
    // Places the control bars and lets the pane fill the rest of the client area.
    virtual void RecalcLayout(BOOL notify = TRUE);
    // View, frame, application.
    BOOL OnCmdMsg(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void AddControlBar(CControlBar *bar);
    void RemoveControlBar(CControlBar *bar);
    void DelayRecalcLayout(BOOL notify = TRUE);

    CString m_strTitle;
    BOOL m_bAutoMenuEnable = TRUE;
    // The shell menu bar that a command bar made for this frame.
    HWND m_hWndMenuBar = nullptr;
    std::list<CControlBar *> m_listControlBars;

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnSetFocus(CWnd *old) override;
    void OnInitMenuPopup(CMenu *popup, UINT index, BOOL system_menu) override;
    void OnClose() override;
    void OnDestroy() override;
    // Deletes the object (frames live on the heap).
    void PostNcDestroy() override;
    virtual void OnIdleUpdateCmdUI();
    bool m_bLayoutDue = false;
};

// ---- Dialogs ----

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT template_id, CWnd *parent = nullptr);
    ~CDialog() override;

    // Runs the dialog in the one nested loop: -1 when the template is missing or the dialog
    // cannot be made, else what EndDialog gave.
    virtual INT_PTR DoModal();
    BOOL InitModalIndirect(LPCDLGTEMPLATEW tmpl, CWnd *parent = nullptr);
    using CWnd::Create;
    // Modeless.
    virtual BOOL Create(UINT template_id, CWnd *parent = nullptr);
    BOOL CreateIndirect(LPCDLGTEMPLATEW tmpl, CWnd *parent = nullptr);
    void EndDialog(int result);
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd *control);
    void SetDefID(UINT id);
    DWORD GetDefID() const;
    BOOL PreTranslateMessage(MSG *msg) override;

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    // The shell's full-screen sizing with a Done button (not for DS_MODALFRAME templates).
    BOOL m_bFullScreen = TRUE;
    UINT m_nIDHelp = 0;
    LPCDLGTEMPLATEW m_lpDialogTemplate = nullptr;
    CWnd *m_pParentWnd = nullptr;

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    bool m_bModal = false;

private:
    LPCDLGTEMPLATEW find_template() const;
    HWND owner_window() const;
    // Sized to the screen by the shell: follows the input panel up and down.
    bool m_bSizedByShell = false;
};

// ---- Controls ----

class CButton : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(LPCTSTR caption, DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(highlight)); }
    UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
    HBITMAP SetBitmap(HBITMAP b) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b)));
    }
};

class CStatic : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(LPCTSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id = 0xFFFF);
    HBITMAP SetBitmap(HBITMAP b) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b)));
    }
    HICON SetIcon(HICON icon) {
        return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
    }
};

class CEdit : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }
    void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max)); }
    UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
    void SetSel(int start, int end, BOOL no_scroll = FALSE);
    void SetSel(DWORD selection, BOOL no_scroll = FALSE) {
        SetSel(static_cast<short>(LOWORD(selection)), static_cast<short>(HIWORD(selection)),
               no_scroll);
    }
    void GetSel(int &start, int &end) const;
    DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
    void ReplaceSel(LPCTSTR text, BOOL can_undo = FALSE) {
        SendMessage(EM_REPLACESEL, static_cast<WPARAM>(can_undo), reinterpret_cast<LPARAM>(text));
    }
    BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
    void SetModify(BOOL modified = TRUE) {
        SendMessage(EM_SETMODIFY, static_cast<WPARAM>(modified));
    }
    BOOL SetReadOnly(BOOL read_only = TRUE) {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(read_only)));
    }
    int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
    int GetFirstVisibleLine() const {
        return static_cast<int>(SendMessage(EM_GETFIRSTVISIBLELINE));
    }
    void LineScroll(int lines, int chars = 0) {
        SendMessage(EM_LINESCROLL, static_cast<WPARAM>(chars), lines);
    }
};

class CListBox : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
    int SetCurSel(int index) {
        return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index)));
    }
    int AddString(LPCTSTR s) {
        return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)));
    }
    int InsertString(int index, LPCTSTR s) {
        return static_cast<int>(
            SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s)));
    }
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(LB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    int GetText(int index, LPTSTR buffer) const {
        return static_cast<int>(
            SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
    }
    void GetText(int index, CString &text) const;
    int GetTextLen(int index) const {
        return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index)));
    }
    DWORD_PTR GetItemData(int index) const {
        return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
    }
    int SetItemData(int index, DWORD_PTR data) {
        return static_cast<int>(
            SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    int GetTopIndex() const { return static_cast<int>(SendMessage(LB_GETTOPINDEX)); }
    int SetTopIndex(int index) {
        return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index)));
    }
    int GetItemHeight(int) const { return static_cast<int>(SendMessage(LB_GETITEMHEIGHT)); }
    int SetItemHeight(int index, UINT height) {
        return static_cast<int>(
            SendMessage(LB_SETITEMHEIGHT, static_cast<WPARAM>(index), MAKELPARAM(height, 0)));
    }
    int GetItemRect(int index, LPRECT rect) const {
        return static_cast<int>(SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(index),
                                            reinterpret_cast<LPARAM>(rect)));
    }
    int FindString(int after, LPCTSTR s) const {
        return static_cast<int>(
            SendMessage(LB_FINDSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
    }
    int FindStringExact(int after, LPCTSTR s) const {
        return static_cast<int>(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(after),
                                            reinterpret_cast<LPARAM>(s)));
    }
    int SelectString(int after, LPCTSTR s) {
        return static_cast<int>(
            SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
    }
    // The nearest row; `outside` is TRUE when the point lies outside every row.
    UINT ItemFromPoint(CPoint p, BOOL &outside) const;
};

class CComboBox : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) {
        return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
    }
    int AddString(LPCTSTR s) {
        return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)));
    }
    int InsertString(int index, LPCTSTR s) {
        return static_cast<int>(
            SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s)));
    }
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetLBText(int index, LPTSTR buffer) const {
        return static_cast<int>(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index),
                                            reinterpret_cast<LPARAM>(buffer)));
    }
    void GetLBText(int index, CString &text) const;
    int GetLBTextLen(int index) const {
        return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
    }
    DWORD_PTR GetItemData(int index) const {
        return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
    }
    int SetItemData(int index, DWORD_PTR data) {
        return static_cast<int>(
            SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    int FindString(int after, LPCTSTR s) const {
        return static_cast<int>(
            SendMessage(CB_FINDSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
    }
    int FindStringExact(int after, LPCTSTR s) const {
        return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(after),
                                            reinterpret_cast<LPARAM>(s)));
    }
    int SelectString(int after, LPCTSTR s) {
        return static_cast<int>(
            SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
    }
    void ShowDropDown(BOOL show = TRUE) { SendMessage(CB_SHOWDROPDOWN, static_cast<WPARAM>(show)); }
    BOOL GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }
    void GetDroppedControlRect(LPRECT rect) const {
        SendMessage(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(rect));
    }
    int SetDroppedWidth(UINT width) {
        return static_cast<int>(SendMessage(CB_SETDROPPEDWIDTH, width));
    }
    int GetDroppedWidth() const { return static_cast<int>(SendMessage(CB_GETDROPPEDWIDTH)); }
    int GetItemHeight(int) const { return static_cast<int>(SendMessage(CB_GETITEMHEIGHT)); }
    BOOL LimitText(int max) {
        return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(max)));
    }
    DWORD GetEditSel() const { return static_cast<DWORD>(SendMessage(CB_GETEDITSEL)); }
    BOOL SetEditSel(int start, int end) {
        return static_cast<BOOL>(SendMessage(
            CB_SETEDITSEL, 0, MAKELPARAM(static_cast<WORD>(start), static_cast<WORD>(end))));
    }
};

class CScrollBar : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetScrollPos() const { return static_cast<int>(SendMessage(SBM_GETPOS)); }
    int SetScrollPos(int pos, BOOL redraw = TRUE) {
        return static_cast<int>(SendMessage(SBM_SETPOS, static_cast<WPARAM>(pos), redraw));
    }
    void SetScrollRange(int min, int max, BOOL redraw = TRUE) {
        SendMessage(redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(min), max);
    }
    void GetScrollRange(LPINT min, LPINT max) const {
        SendMessage(SBM_GETRANGE, reinterpret_cast<WPARAM>(min), reinterpret_cast<LPARAM>(max));
    }
    BOOL SetScrollInfo(LPSCROLLINFO info, BOOL redraw = TRUE) {
        return ::SetScrollInfo(m_hWnd, SB_CTL, info, redraw) >= 0;
    }
    BOOL GetScrollInfo(LPSCROLLINFO info, UINT mask = SIF_ALL) {
        info->fMask = mask;
        return ::GetScrollInfo(m_hWnd, SB_CTL, info);
    }
};

// ---- Dialog data exchange ----

// What a failed exchange throws: the field has told the user and taken the focus.
class CUserException {};

class CDataExchange {
public:
    CDataExchange(CWnd *dialog, BOOL save_and_validate)
        : m_bSaveAndValidate(save_and_validate), m_pDlgWnd(dialog) {}
    // The control of `id` (a missing control is logged and fails the exchange).
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Puts the focus on the last control (selecting an edit's text) and ends the exchange.
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd *m_pDlgWnd;
    HWND m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
    // A saving exchange first runs with this set: fields are read and checked, nothing stored.
    bool m_bCheckOnly = false;
};

void DDX_Text(CDataExchange *dx, int id, CString &value);
void DDX_Text(CDataExchange *dx, int id, int &value);
void DDX_Text(CDataExchange *dx, int id, UINT &value); // DWORD too
void DDX_Text(CDataExchange *dx, int id, long &value);
void DDX_Text(CDataExchange *dx, int id, short &value);
void DDX_Text(CDataExchange *dx, int id, BYTE &value);
void DDV_MaxChars(CDataExchange *dx, const CString &value, int max_chars);
void DDX_Check(CDataExchange *dx, int id, int &value);
void DDX_Radio(CDataExchange *dx, int id, int &value);
void DDX_CBIndex(CDataExchange *dx, int id, int &index);
void DDX_LBIndex(CDataExchange *dx, int id, int &index);
void DDX_Control(CDataExchange *dx, int id, CWnd &control);
