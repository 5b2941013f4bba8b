// The device-context, graphic-object and menu wrappers.

#include "afx_internal.h"

#include "host/log.h"

using afx::detail::thread_state;

// ---- Graphic objects ----

CGdiObject::~CGdiObject() {
    // The wrapper owns its handle. Call Detach first if the handle is to outlive it.
    DeleteObject();
}

// Keeps one temporary wrapper per handle in the thread's state and returns the same one on later
// calls. The caller must not delete it or keep it beyond the handle's life.
CGdiObject *CGdiObject::FromHandle(HGDIOBJ h) {
    if (!h)
        return nullptr;
    auto &temps = thread_state().temp_objects;
    auto it = temps.find(h);
    if (it != temps.end())
        return it->second.get();
    CGdiObject *o;
    // The class has to match the handle's real type, because the SelectObject overloads cast the
    // result down to CPen, CBrush and so on.
    switch (::GetObjectType(h)) {
    case OBJ_PEN:
        o = new CPen;
        break;
    case OBJ_BRUSH:
        o = new CBrush;
        break;
    case OBJ_FONT:
        o = new CFont;
        break;
    case OBJ_BITMAP:
        o = new CBitmap;
        break;
    case OBJ_REGION:
        o = new CRgn;
        break;
    default:
        o = new CGdiObject;
        break;
    }
    o->m_hObject = h;
    temps.emplace(h, std::unique_ptr<CGdiObject, afx::detail::TempDelete>(o));
    return o;
}

// Refuses a null handle, and also a new one while another is held, which would otherwise be lost.
// After FALSE the wrapper has not taken the handle over.
BOOL CGdiObject::Attach(HGDIOBJ h) {
    if (!h || m_hObject)
        return FALSE;
    m_hObject = h;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    // A temporary object for the same handle must not outlive it.
    thread_state().temp_objects.erase(m_hObject);
    const BOOL ok = ::DeleteObject(m_hObject);
    // Cleared even if the deletion failed, so the destructor does not try again.
    m_hObject = nullptr;
    return ok;
}

// Windows lets a stock object be passed to DeleteObject without harm, so the destructor needs no
// special case for it.
BOOL CGdiObject::CreateStockObject(int index) {
    return Attach(::GetStockObject(index));
}

BOOL CBrush::CreateSysColorBrush(int index) {
    // The system's brushes are shared; this object owns a copy of the colour.
    return CreateSolidBrush(::GetSysColor(index));
}

BOOL CBrush::CreatePatternBrush(CBitmap *bitmap) {
    return bitmap ? Attach(::CreatePatternBrush(bitmap->m_hObject)) : FALSE;
}

BOOL CFont::CreatePointFont(int point_size_10, LPCTSTR face, CDC *) {
    // Adding 360, half of 720, does the rounding. A size of 90 (9 points) gives (8640 + 360) /
    // 720, cut to 12, so the height is -12. The minus sign asks for the height of the characters
    // rather than of the whole cell.
    LOGFONTW lf{};
    // 96 dots per inch: tenths of a point to pixels, rounded.
    lf.lfHeight = -((point_size_10 * 96 + 360) / 720);
    lf.lfWeight = FW_NORMAL;
    // Stops one short of the array's size, so the zero from the initialisation remains as
    // terminator for a long name.
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return CreateFontIndirect(&lf);
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight,
                       BYTE italic, BYTE underline, BYTE strike_out, BYTE char_set,
                       BYTE out_precision, BYTE clip_precision, BYTE quality, BYTE pitch_and_family,
                       LPCTSTR face) {
    // The values are listed in the order of the structure's fields, so they must not be
    // rearranged. The face name starts as zeros and is filled below.
    LOGFONTW lf{height,         width,     escapement,       orientation, weight,
                italic,         underline, strike_out,       char_set,    out_precision,
                clip_precision, quality,   pitch_and_family, {}};
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT id) {
    // Resource functions take a numeric id in the place of the name pointer, hence the casts. If
    // nothing is found, Attach gets a null handle and returns FALSE.
    HBITMAP b =
        ::LoadBitmapW(AfxGetResourceHandle(), reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(id)));
    if (!b)
        host::log("CBitmap::LoadBitmap: no bitmap " + std::to_string(id));
    return Attach(b);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC *dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

// ---- Device contexts ----

CDC::~CDC() {
    // DeleteDC suits contexts that were created. The paint, client and window classes give theirs
    // back in their own destructors and detach it, so nothing is left for this one.
    if (m_hDC)
        DeleteDC();
}

// Follows the scheme of CGdiObject::FromHandle: one temporary wrapper per handle, not owned by the
// caller.
CDC *CDC::FromHandle(HDC h) {
    if (!h)
        return nullptr;
    auto &temps = thread_state().temp_dcs;
    auto it = temps.find(h);
    if (it != temps.end())
        return it->second.get();
    auto *dc = new CDC;
    dc->m_hDC = h;
    temps.emplace(h, std::unique_ptr<CDC, afx::detail::TempDelete>(dc));
    return dc;
}

BOOL CDC::Attach(HDC h) {
    if (!h || m_hDC)
        return FALSE;
    m_hDC = h;
    return TRUE;
}

HDC CDC::Detach() {
    HDC h = m_hDC;
    m_hDC = nullptr;
    return h;
}

BOOL CDC::CreateCompatibleDC(CDC *dc) {
    return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr));
}

BOOL CDC::DeleteDC() {
    if (!m_hDC)
        return FALSE;
    // Handle values can be used again, so a wrapper left in the map could later stand for a
    // different context.
    thread_state().temp_dcs.erase(m_hDC);
    const BOOL ok = ::DeleteDC(m_hDC);
    m_hDC = nullptr;
    return ok;
}

CWnd *CDC::GetWindow() const {
    return CWnd::FromHandle(::WindowFromDC(m_hDC));
}

// Returns the object that was selected before, usually as a temporary wrapper. Callers should
// select it back before they delete their own pen; the other overloads work alike.
CPen *CDC::SelectObject(CPen *pen) {
    return static_cast<CPen *>(
        CGdiObject::FromHandle(::SelectObject(m_hDC, pen ? pen->m_hObject : nullptr)));
}
CBrush *CDC::SelectObject(CBrush *brush) {
    return static_cast<CBrush *>(
        CGdiObject::FromHandle(::SelectObject(m_hDC, brush ? brush->m_hObject : nullptr)));
}
CFont *CDC::SelectObject(CFont *font) {
    return static_cast<CFont *>(
        CGdiObject::FromHandle(::SelectObject(m_hDC, font ? font->m_hObject : nullptr)));
}
CBitmap *CDC::SelectObject(CBitmap *bitmap) {
    return static_cast<CBitmap *>(
        CGdiObject::FromHandle(::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr)));
}
// Unlike the other overloads this sets the clipping region, and returns its kind rather than the
// previous object. A null region removes the clipping.
int CDC::SelectObject(CRgn *region) {
    return ::SelectClipRgn(m_hDC, region ? region->m_hObject : nullptr);
}
CGdiObject *CDC::SelectStockObject(int index) {
    return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index)));
}
CFont *CDC::GetCurrentFont() const {
    return static_cast<CFont *>(CGdiObject::FromHandle(::GetCurrentObject(m_hDC, OBJ_FONT)));
}

CPoint CDC::MoveTo(int x, int y) {
    POINT old{0, 0};
    ::MoveToEx(m_hDC, x, y, &old);
    return old;
}

// Draws an empty text with an opaque rectangle, which paints the area in the background colour
// without creating a brush. The previous background colour is put back afterwards.
void CDC::FillSolidRect(LPCRECT r, COLORREF c) {
    const COLORREF old = ::SetBkColor(m_hDC, c);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c) {
    const RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, c);
}

BOOL CDC::TextOut(int x, int y, LPCTSTR text, int count) {
    // A negative count is refused because the cast to unsigned below would make it huge. The text
    // needs no terminator, as the count sets its length.
    if (!text || count < 0)
        return FALSE;
    return ::ExtTextOutW(m_hDC, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

CSize CDC::GetTextExtent(LPCTSTR text, int count) const {
    SIZE s{0, 0};
    if (text && count >= 0)
        ::GetTextExtentPoint32W(m_hDC, text, count, &s);
    return s;
}

// If there is no window or BeginPaint fails, no context is attached and the destructor skips
// EndPaint.
CPaintDC::CPaintDC(CWnd *wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
    if (m_hWnd)
        Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC() {
    if (m_hWnd && m_hDC) {
        // The temporary wrapper goes before EndPaint gives the handle back, as the system may hand
        // out the same value again.
        thread_state().temp_dcs.erase(m_hDC);
        ::EndPaint(m_hWnd, &m_ps);
    }
    // Without this the base destructor would call DeleteDC on a context that has already been
    // given back.
    Detach();
}

CClientDC::CClientDC(CWnd *wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
    if (m_hWnd)
        Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC() {
    // A context from GetDC has to go back through ReleaseDC with the same window, so the window
    // handle is kept from the constructor.
    if (m_hDC) {
        thread_state().temp_dcs.erase(m_hDC);
        ::ReleaseDC(m_hWnd, m_hDC);
    }
    Detach();
}

CWindowDC::CWindowDC(CWnd *wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
    if (m_hWnd)
        Attach(::GetWindowDC(m_hWnd));
}

CWindowDC::~CWindowDC() {
    if (m_hDC) {
        thread_state().temp_dcs.erase(m_hDC);
        ::ReleaseDC(m_hWnd, m_hDC);
    }
    Detach();
}

// ---- Menus ----

CMenu::~CMenu() {
    // A menu that has been given to a window is destroyed along with that window, so it must be
    // detached from its wrapper beforehand.
    DestroyMenu();
}

CMenu *CMenu::FromHandle(HMENU h) {
    if (!h)
        return nullptr;
    auto &temps = thread_state().temp_menus;
    auto it = temps.find(h);
    if (it != temps.end())
        return it->second.get();
    auto *m = new CMenu;
    m->m_hMenu = h;
    temps.emplace(h, std::unique_ptr<CMenu, afx::detail::TempDelete>(m));
    return m;
}

BOOL CMenu::Attach(HMENU h) {
    if (!h || m_hMenu)
        return FALSE;
    m_hMenu = h;
    return TRUE;
}

HMENU CMenu::Detach() {
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    return h;
}

BOOL CMenu::LoadMenu(UINT id) {
    HMENU m =
        ::LoadMenuW(AfxGetResourceHandle(), reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(id)));
    if (!m)
        host::log("CMenu::LoadMenu: no menu " + std::to_string(id));
    return Attach(m);
}

BOOL CMenu::DestroyMenu() {
    if (!m_hMenu)
        return FALSE;
    // Erased while the handle is still known, so that FromHandle cannot find an old wrapper for a
    // destroyed menu.
    thread_state().temp_menus.erase(m_hMenu);
    const BOOL ok = ::DestroyMenu(m_hMenu);
    m_hMenu = nullptr;
    return ok;
}

// Puts the flags together from the item's state, its separator bit and MF_POPUP for a submenu. An
// item that is not found gives all bits set, which callers must test before looking at single
// flags.
UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_TYPE | MIIM_SUBMENU;
    if (!::GetMenuItemInfoW(m_hMenu, item, (flags & MF_BYPOSITION) != 0, &info))
        return static_cast<UINT>(-1);
    UINT state = info.fState | (info.fType & MFT_SEPARATOR);
    if (info.hSubMenu)
        state |= MF_POPUP;
    return state;
}

int CMenu::GetMenuString(UINT item, CString &text, UINT flags) const {
    text.Empty();
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE;
    const BOOL by_position = (flags & MF_BYPOSITION) != 0;
    // The first call passes no buffer and yields the length of the text.
    if (!::GetMenuItemInfoW(m_hMenu, item, by_position, &info))
        return 0;
    const UINT n = info.cch;
    // One more character is needed for the terminator: a text of 4 gets a buffer of 5.
    // ReleaseBuffer then cuts the string at that zero, so the terminator does not count in the
    // returned length.
    info.dwTypeData = text.GetBuffer(static_cast<int>(n) + 1);
    info.cch = n + 1;
    if (!::GetMenuItemInfoW(m_hMenu, item, by_position, &info)) {
        text.Empty();
        return 0;
    }
    text.ReleaseBuffer();
    return text.GetLength();
}

// The result is a temporary wrapper, or null if the item opens no submenu; the submenu still
// belongs to its parent menu.
CMenu *CMenu::GetSubMenu(int position) const {
    return FromHandle(::GetSubMenu(m_hMenu, position));
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd *owner, LPCRECT rect) {
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}
