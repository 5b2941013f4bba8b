// CImageList, CToolBarCtrl, CToolBar and CCeCommandBar.

#include "mfc/afxext.h"

#include "afx_internal.h"

#include "host/log.h"

#include <vector>

namespace {

// The library's own resources: the placeholder menu bar a command bar starts from.
const gwe::res::MenuBarButton kPlaceholder[] = {
    {I_IMAGENONE, 0, TBSTATE_ENABLED, TBSTYLE_AUTOSIZE, 0, 0xFFFF}};
// library_instance registers this table under the library's own handle, and CreateMenuBar turns to
// it when the program's resources lack the wanted record.
const gwe::res::MenuBarTemplate kMenuBars[] = {{AFX_IDR_CE_MENUBAR, 0, kPlaceholder}};

// Sets or clears state bits of a tool-bar button.
void change_state(HWND bar, UINT id, BYTE bits, bool on) {
    // The control answers -1 for a command it has no button for, and the call then does nothing.
    const LRESULT s = SendMessageW(bar, TB_GETSTATE, id, 0);
    if (s == -1)
        return;
    BYTE state = static_cast<BYTE>(s);
    const BYTE now = on ? static_cast<BYTE>(state | bits) : static_cast<BYTE>(state & ~bits);
    // Update passes run again and again, so the message goes out only when a bit really changes.
    if (now != state)
        SendMessageW(bar, TB_SETSTATE, id, MAKELPARAM(now, 0));
}

// The update state of one tool-bar button.
class CToolCmdUI : public CCmdUI {
public:
    // Must be set before DoUpdate runs, since the overrides below send their messages to it. The
    // window is not owned.
    HWND bar = nullptr;
    void Enable(BOOL on) override {
        // Notes that the enabled state has been decided; MFC's DoUpdate reads this flag before it
        // disables commands without a handler.
        m_bEnableChanged = TRUE;
        change_state(bar, m_nID, TBSTATE_ENABLED, on != FALSE);
        // A button disabled while held down would otherwise keep its pressed look.
        if (!on)
            change_state(bar, m_nID, TBSTATE_PRESSED, false);
    }
    // Any nonzero value counts as checked, so the "indeterminate" value 2 shows as a plain check.
    void SetCheck(int check) override { change_state(bar, m_nID, TBSTATE_CHECKED, check != 0); }
    // Handlers may set a menu text for the same command; the button ignores it.
    void SetText(LPCTSTR) override {}
};

} // namespace

// The handle is a fixed number that serves as a key for resource lookup, not the address of a
// loaded module, so it must not be dereferenced. The static initializer registers the resources
// once, on the first call.
HINSTANCE afx::library_instance() {
    static const HINSTANCE instance = [] {
        auto *h = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0xAF0000));
        gwe::res::Module m{};
        m.menubars = kMenuBars;
        gwe::res::register_module(h, m);
        return h;
    }();
    return instance;
}

// ---- CImageList ----

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
    // Attach turns a failed, null result into FALSE. The object must not hold a list yet, because
    // Attach refuses a second one.
    return Attach(ImageList_Create(cx, cy, flags, initial, grow));
}

// Loads a bitmap resource and cuts it into images cx wide, with the mask colour becoming
// transparent. The numeric id travels in the pointer argument, as Win32 resource names allow.
BOOL CImageList::Create(UINT bitmap_id, int cx, int grow, COLORREF mask) {
    HIMAGELIST h = ImageList_LoadImage(AfxGetResourceHandle(),
                                       reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(bitmap_id)),
                                       cx, grow, mask, IMAGE_BITMAP, 0);
    if (!h)
        host::log("CImageList::Create: no bitmap " + std::to_string(bitmap_id));
    return Attach(h);
}

// Takes over the handle only if it is not null and the object is empty. On FALSE the handle still
// belongs to the caller.
BOOL CImageList::Attach(HIMAGELIST h) {
    if (!h || m_hImageList)
        return FALSE;
    m_hImageList = h;
    return TRUE;
}

// Hands the list to the caller, who must then destroy it. The object can be filled again
// afterwards.
HIMAGELIST CImageList::Detach() {
    HIMAGELIST h = m_hImageList;
    m_hImageList = nullptr;
    return h;
}

BOOL CImageList::DeleteImageList() {
    if (!m_hImageList)
        return FALSE;
    const BOOL ok = ImageList_Destroy(m_hImageList);
    // Cleared whatever ImageList_Destroy returned, so the old handle can't be used or destroyed
    // twice.
    m_hImageList = nullptr;
    return ok;
}

// Returns the index of the first new image, or -1 on failure. The mask may be null for a list
// without masks.
int CImageList::Add(CBitmap *image, CBitmap *mask) {
    return ImageList_Add(m_hImageList, image ? image->m_hObject : nullptr,
                         mask ? mask->m_hObject : nullptr);
}

// Pixels of the given colour become the transparent part, so no separate mask bitmap is needed.
int CImageList::Add(CBitmap *image, COLORREF mask) {
    return ImageList_AddMasked(m_hImageList, image ? image->m_hObject : nullptr, mask);
}

BOOL CImageList::Replace(int index, CBitmap *image, CBitmap *mask) {
    return ImageList_Replace(m_hImageList, index, image ? image->m_hObject : nullptr,
                             mask ? mask->m_hObject : nullptr);
}

BOOL CImageList::Draw(CDC *dc, int index, POINT at, UINT style) {
    return dc ? ImageList_Draw(m_hImageList, index, dc->m_hDC, at.x, at.y, style) : FALSE;
}

// ---- CToolBarCtrl ----

BOOL CToolBarCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    // Registers the common control classes; the tool-bar window class must exist before the window
    // is created.
    InitCommonControls();
    if (!CWnd::Create(TOOLBARCLASSNAMEW, nullptr, style, rect, parent, id))
        return FALSE;
    // Tells the control which TBBUTTON layout the program uses. It has to arrive before any bitmap
    // or button is added.
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    return TRUE;
}

// This method and the button calls down to GetState address a button by command id, not by
// position.
BOOL CToolBarCtrl::EnableButton(int id, BOOL enable) {
    return static_cast<BOOL>(SendMessage(TB_ENABLEBUTTON, static_cast<WPARAM>(id), enable));
}
BOOL CToolBarCtrl::CheckButton(int id, BOOL check) {
    return static_cast<BOOL>(SendMessage(TB_CHECKBUTTON, static_cast<WPARAM>(id), check));
}
BOOL CToolBarCtrl::PressButton(int id, BOOL press) {
    return static_cast<BOOL>(SendMessage(TB_PRESSBUTTON, static_cast<WPARAM>(id), press));
}
BOOL CToolBarCtrl::HideButton(int id, BOOL hide) {
    return static_cast<BOOL>(SendMessage(TB_HIDEBUTTON, static_cast<WPARAM>(id), hide));
}
BOOL CToolBarCtrl::IsButtonEnabled(int id) const {
    return static_cast<BOOL>(SendMessage(TB_ISBUTTONENABLED, static_cast<WPARAM>(id)));
}
BOOL CToolBarCtrl::IsButtonChecked(int id) const {
    return static_cast<BOOL>(SendMessage(TB_ISBUTTONCHECKED, static_cast<WPARAM>(id)));
}
BOOL CToolBarCtrl::IsButtonPressed(int id) const {
    return static_cast<BOOL>(SendMessage(TB_ISBUTTONPRESSED, static_cast<WPARAM>(id)));
}
BOOL CToolBarCtrl::IsButtonHidden(int id) const {
    return static_cast<BOOL>(SendMessage(TB_ISBUTTONHIDDEN, static_cast<WPARAM>(id)));
}
BOOL CToolBarCtrl::SetState(int id, UINT state) {
    return static_cast<BOOL>(
        SendMessage(TB_SETSTATE, static_cast<WPARAM>(id), MAKELPARAM(state, 0)));
}
// With no window the answer is -1, the same as for an unknown id.
int CToolBarCtrl::GetState(int id) const {
    return m_hWnd ? static_cast<int>(SendMessage(TB_GETSTATE, static_cast<WPARAM>(id))) : -1;
}
int CToolBarCtrl::AddBitmap(int count, UINT bitmap_id) {
    if (!m_hWnd)
        return -1;
    // The program's own module has a null handle, which the message takes for "a bitmap".
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(bitmap_id))
        return -1;
    return AddBitmap(count, &bitmap);
}
int CToolBarCtrl::AddBitmap(int count, CBitmap *bitmap) {
    // A null instance makes the control read the second field as a bitmap handle instead of a
    // resource id.
    TBADDBITMAP ab{nullptr, reinterpret_cast<UINT_PTR>(bitmap ? bitmap->m_hObject : nullptr)};
    // The result is the index of the first new image, which add_record uses as an offset, or -1 on
    // failure.
    return m_hWnd ? static_cast<int>(SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(count),
                                                 reinterpret_cast<LPARAM>(&ab)))
                  : -1;
}
BOOL CToolBarCtrl::AddButtons(int count, const TBBUTTON *buttons) {
    return static_cast<BOOL>(
        SendMessage(TB_ADDBUTTONSW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons)));
}
BOOL CToolBarCtrl::InsertButton(int index, const TBBUTTON *button) {
    return static_cast<BOOL>(SendMessage(TB_INSERTBUTTONW, static_cast<WPARAM>(index),
                                         reinterpret_cast<LPARAM>(button)));
}
// Takes a position, not a command id; the buttons after it move down by one.
BOOL CToolBarCtrl::DeleteButton(int index) {
    return static_cast<BOOL>(SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(index)));
}
BOOL CToolBarCtrl::GetButton(int index, TBBUTTON *button) const {
    return static_cast<BOOL>(
        SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(button)));
}
int CToolBarCtrl::GetButtonCount() const {
    return static_cast<int>(SendMessage(TB_BUTTONCOUNT));
}
// An unknown id gives -1, which turns into the largest UINT here. CToolBar::CommandToIndex casts
// it back to int.
UINT CToolBarCtrl::CommandToIndex(UINT id) const {
    return static_cast<UINT>(SendMessage(TB_COMMANDTOINDEX, id));
}
BOOL CToolBarCtrl::GetItemRect(int index, LPRECT rect) const {
    return static_cast<BOOL>(
        SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
}
BOOL CToolBarCtrl::SetButtonSize(CSize size) {
    // Width and height are packed into 16 bits each.
    return static_cast<BOOL>(SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(size.cx, size.cy)));
}
// The image size has to be set before the first bitmap is added, as add_record does.
BOOL CToolBarCtrl::SetBitmapSize(CSize size) {
    return static_cast<BOOL>(SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(size.cx, size.cy)));
}
void CToolBarCtrl::AutoSize() {
    SendMessage(TB_AUTOSIZE);
}
CImageList *CToolBarCtrl::SetImageList(CImageList *list) {
    // The control does not take ownership, so the list must live as long as the control draws with
    // it. A null list removes the current one.
    SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr));
    return nullptr;
}
// The message returns the button's index or -1, so index 0 is a success and must not be read as
// FALSE.
BOOL CToolBarCtrl::GetButtonInfo(int id, TBBUTTONINFOW *info) const {
    return SendMessage(TB_GETBUTTONINFOW, static_cast<WPARAM>(id),
                       reinterpret_cast<LPARAM>(info)) != -1;
}
BOOL CToolBarCtrl::SetButtonInfo(int id, const TBBUTTONINFOW *info) {
    return static_cast<BOOL>(
        SendMessage(TB_SETBUTTONINFOW, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(info)));
}
BOOL CToolBarCtrl::SetCmdID(int index, UINT id) {
    return static_cast<BOOL>(SendMessage(TB_SETCMDID, static_cast<WPARAM>(index), id));
}
// Expects strings that each end in a null, with one more null after the last. Returns the index of
// the first one added.
int CToolBarCtrl::AddStrings(LPCTSTR strings) {
    return static_cast<int>(SendMessage(TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(strings)));
}

// ---- CToolBar ----

CToolBar::~CToolBar() {
    // The frame must drop its pointer to this bar before the object is gone.
    if (m_pDockSite)
        m_pDockSite->RemoveControlBar(this);
    // m_ctrl only borrowed the window handle. Clearing it keeps the destructor of m_ctrl, which
    // runs next, away from a window it does not own.
    m_ctrl.m_hWnd = nullptr;
}

// Copies the current handle into m_ctrl on each call, so the wrapper is right even if the window
// was created or replaced since. Before creation the handle is null, which is why callers here
// test m_hWnd first.
CToolBarCtrl &CToolBar::GetToolBarCtrl() const {
    m_ctrl.m_hWnd = m_hWnd;
    return m_ctrl;
}

void CToolBar::join_frame(CWnd *parent) {
    // A parent that is null or not a frame makes the cast fail, and the bar then stays a plain
    // child window.
    if (auto *frame = dynamic_cast<CFrameWnd *>(parent)) {
        frame->AddControlBar(this);
        frame->DelayRecalcLayout();
    }
}

BOOL CToolBar::Create(CWnd *parent, DWORD style, UINT id) {
    InitCommonControls();
    // The style argument carries two sets of bits: the low half is kept in m_dwStyle for the bar,
    // and only the high half goes to the window.
    m_dwStyle = style & 0xFFFF;
    // The two CCS styles stop the control from placing and sizing itself, which would work against
    // the frame's layout. That is also why it starts with an empty rectangle.
    const DWORD window_style = (style & 0xFFFF0000) | WS_CHILD | CCS_NOPARENTALIGN | CCS_NORESIZE;
    if (!CWnd::CreateEx(0, TOOLBARCLASSNAMEW, nullptr, window_style, CRect(0, 0, 0, 0), parent, id))
        return FALSE;
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    // Joins the frame only once the window exists, so a failed creation leaves nothing registered.
    join_frame(parent);
    return TRUE;
}

// Appends the buttons of a tool-bar resource and their images. Existing buttons stay, so loading a
// second record extends the bar.
BOOL CToolBar::add_record(UINT id) {
    const auto *t = gwe::res::find_toolbar(AfxGetResourceHandle(), id);
    if (!t) {
        host::log("CToolBar::LoadToolBar: no tool bar " + std::to_string(id));
        return FALSE;
    }
    if (!m_hWnd)
        return FALSE;
    CToolBarCtrl &c = GetToolBarCtrl();
    int images = 0;
    // The number of images is the highest index plus one: indices 0, 2 and 1 give 3. Negative
    // indices mean no image and don't count.
    for (const auto &b : t->buttons)
        if (b.image >= 0)
            images = std::max(images, b.image + 1);
    int first = 0;
    if (t->bitmap_id && images > 0) {
        c.SetBitmapSize(CSize(t->image_width, t->image_height));
        // The record numbers its images from 0, but the control may hold some already. With four
        // present, first is 4 and the record's image 1 becomes 5.
        first = c.AddBitmap(images, t->bitmap_id);
        if (first < 0) {
            host::log("CToolBar::LoadToolBar: no bitmap " + std::to_string(t->bitmap_id));
            return FALSE;
        }
    }
    std::vector<TBBUTTON> buttons;
    for (const auto &b : t->buttons) {
        TBBUTTON tb{};
        const bool sep = b.style & TBSTYLE_SEP;
        // For a separator this field is a width, not an image index, so the offset must not be
        // added. Negative values also pass through unchanged.
        tb.iBitmap = sep || b.image < 0 ? b.image : b.image + first;
        tb.idCommand = b.command;
        // A record without a state gives an enabled button; a separator stays at 0.
        tb.fsState = b.state ? b.state : static_cast<BYTE>(sep ? 0 : TBSTATE_ENABLED);
        tb.fsStyle = b.style;
        // -1 means no text; 0 would pick the first string of the control.
        tb.iString = -1;
        buttons.push_back(tb);
    }
    return c.AddButtons(static_cast<int>(buttons.size()), buttons.data());
}

BOOL CToolBar::LoadToolBar(UINT id) {
    return add_record(id);
}

BOOL CToolBar::LoadBitmap(UINT id) {
    // Index 0 is a valid result, so success is tested as "not negative".
    return m_hWnd && GetToolBarCtrl().AddBitmap(1, id) >= 0;
}

BOOL CToolBar::SetButtons(const UINT *ids, int count) {
    if (!m_hWnd)
        return FALSE;
    CToolBarCtrl &c = GetToolBarCtrl();
    // The others move down after each removal, so position 0 is the one to delete until none are
    // left.
    while (c.GetButtonCount() > 0)
        c.DeleteButton(0);
    int image = 0;
    // A null id array leaves the bar empty and still returns TRUE.
    for (int i = 0; ids && i < count; ++i) {
        TBBUTTON tb{};
        tb.idCommand = static_cast<int>(ids[i]);
        tb.iString = -1;
        if (ids[i] == ID_SEPARATOR) {
            tb.fsStyle = TBSTYLE_SEP;
        } else {
            // Separators use up no image: a command, a separator and a command get image 0, none
            // and image 1.
            tb.iBitmap = image++;
            tb.fsState = TBSTATE_ENABLED;
        }
        // Stops at the first failure; the buttons added so far remain, and the old ones are
        // already gone.
        if (!c.AddButtons(1, &tb))
            return FALSE;
    }
    return TRUE;
}

void CToolBar::SetSizes(SIZE button, SIZE image) {
    if (!m_hWnd)
        return;
    GetToolBarCtrl().SetBitmapSize(image);
    GetToolBarCtrl().SetButtonSize(button);
}

int CToolBar::CommandToIndex(UINT id) const {
    return m_hWnd ? static_cast<int>(GetToolBarCtrl().CommandToIndex(id)) : -1;
}

UINT CToolBar::GetItemID(int index) const {
    TBBUTTON tb{};
    if (!m_hWnd || !GetToolBarCtrl().GetButton(index, &tb))
        return 0;
    return (tb.fsStyle & TBSTYLE_SEP) ? ID_SEPARATOR : static_cast<UINT>(tb.idCommand);
}

void CToolBar::GetItemRect(int index, LPRECT rect) const {
    // Fills in an empty rectangle on failure, so the caller never reads stale values. The pointer
    // itself must not be null.
    if (!m_hWnd || !GetToolBarCtrl().GetItemRect(index, rect))
        *rect = RECT{0, 0, 0, 0};
}

UINT CToolBar::GetButtonStyle(int index) const {
    TBBUTTON tb{};
    if (!m_hWnd || !GetToolBarCtrl().GetButton(index, &tb))
        return 0;
    // Style sits in the low half and state in the high half, the form SetButtonInfo takes apart. A
    // check button (0x02) that is enabled (0x04) gives 0x00040002.
    return static_cast<UINT>(tb.fsStyle) | (static_cast<UINT>(tb.fsState) << 16);
}

void CToolBar::SetButtonStyle(int index, UINT style) {
    UINT id;
    UINT old;
    int image;
    // Reads the id and image first, because SetButtonInfo writes all fields together and would
    // otherwise overwrite them.
    GetButtonInfo(index, id, old, image);
    SetButtonInfo(index, id, style, image);
}

void CToolBar::GetButtonInfo(int index, UINT &id, UINT &style, int &image) const {
    TBBUTTON tb{};
    // The outputs are set to zero on failure, so callers such as SetButtonStyle never pass on
    // uninitialized values.
    if (!m_hWnd || !GetToolBarCtrl().GetButton(index, &tb)) {
        id = 0;
        style = 0;
        image = 0;
        return;
    }
    id = static_cast<UINT>(tb.idCommand);
    style = static_cast<UINT>(tb.fsStyle) | (static_cast<UINT>(tb.fsState) << 16);
    image = tb.iBitmap;
}

void CToolBar::SetButtonInfo(int index, UINT id, UINT style, int image) {
    if (!m_hWnd)
        return;
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    // TBIF_BYINDEX makes the control take the first argument as a position; without it the index
    // would be read as a command id.
    info.dwMask = TBIF_BYINDEX | TBIF_COMMAND | TBIF_STYLE | TBIF_IMAGE | TBIF_STATE;
    info.idCommand = static_cast<int>(id);
    info.iImage = image;
    info.fsStyle = static_cast<BYTE>(style & 0xFF);
    info.fsState = static_cast<BYTE>((style >> 16) & 0xFF);
    // A style with an empty high half carries no state, so the current one is read back and kept.
    // A plain style such as 0x02 thus does not disable the button, and a state of 0 can't be set
    // this way.
    if (!(style >> 16)) {
        TBBUTTON tb{};
        GetToolBarCtrl().GetButton(index, &tb);
        info.fsState = tb.fsState;
    }
    GetToolBarCtrl().SetButtonInfo(index, &info);
}

BOOL CToolBar::SetButtonText(int index, LPCTSTR text) {
    if (!m_hWnd)
        return FALSE;
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_BYINDEX | TBIF_TEXT;
    // pszText is not const, so the message gets a writable copy, which lives until the call has
    // returned.
    CString copy(text);
    info.pszText = copy.GetBuffer();
    return GetToolBarCtrl().SetButtonInfo(index, &info);
}

int CToolBar::GetCount() const {
    return m_hWnd ? GetToolBarCtrl().GetButtonCount() : 0;
}

CSize CToolBar::CalcFixedLayout(BOOL, BOOL) {
    if (!m_hWnd || !(GetStyle() & WS_CHILD))
        return CSize(0, 0);
    SIZE button{0, 0};
    const LRESULT s = SendMessage(TB_GETBUTTONSIZE);
    button.cy = HIWORD(s);
    // Reports a width of 0 and the button height plus 2: buttons 24 high give 26.
    return CSize(0, button.cy + 2);
}

// Asks the target about each command button in turn. DoUpdate calls the matching handler, whose
// Enable and SetCheck calls come back through CToolCmdUI and change_state to the button named by
// m_nID.
void CToolBar::OnUpdateCmdUI(CFrameWnd *target, BOOL disable_if_no_handler) {
    if (!m_hWnd || !target)
        return;
    CToolCmdUI state;
    state.bar = m_hWnd;
    state.m_pOther = this;
    // Counted once for the whole pass. If a handler removes buttons meanwhile, GetButton fails for
    // the missing positions and they are skipped.
    const int n = GetCount();
    state.m_nIndexMax = static_cast<UINT>(n);
    for (int i = 0; i < n; ++i) {
        TBBUTTON tb{};
        if (!GetToolBarCtrl().GetButton(i, &tb) || (tb.fsStyle & TBSTYLE_SEP))
            continue;
        // Buttons that drop a menu down have no command of their own.
        if (tb.dwData && (tb.fsStyle & TBSTYLE_DROPDOWN))
            continue;
        state.m_nIndex = static_cast<UINT>(i);
        state.m_nID = static_cast<UINT>(tb.idCommand);
        state.DoUpdate(target, disable_if_no_handler);
    }
}

// ---- CCeCommandBar ----

CCeCommandBar::~CCeCommandBar() {
    // The frame's menu bar handle is cleared only if it still names this window, so a bar that has
    // since taken its place is left alone.
    if (auto *frame = dynamic_cast<CFrameWnd *>(m_pDockSite);
        frame && m_hWnd && frame->m_hWndMenuBar == m_hWnd)
        frame->m_hWndMenuBar = nullptr;
}

// Ignores the style and id and starts from the library's placeholder record, unless the program's
// resources have a record of that id.
BOOL CCeCommandBar::Create(CWnd *parent, DWORD, UINT) {
    return CreateMenuBar(parent, SHCMBF_HIDESIPBUTTON, AFX_IDR_CE_MENUBAR);
}

BOOL CCeCommandBar::CreateMenuBar(CWnd *parent, DWORD flags, UINT record_id) {
    // One object stands for one window, so a second call is refused and the existing bar stays.
    if (m_hWnd)
        return FALSE;
    // The program's resources come first. The library's table holds just the placeholder record,
    // so it can only stand in for that id.
    HINSTANCE where = AfxGetResourceHandle();
    if (!gwe::res::find_menubar(where, record_id))
        where = afx::library_instance();
    SHMENUBARINFO info{};
    info.cbSize = sizeof info;
    info.hwndParent = parent ? parent->m_hWnd : nullptr;
    info.dwFlags = flags;
    info.nToolBarId = record_id;
    info.hInstRes = where;
    // Both the return value and the handle are checked, as the next step needs a real window.
    if (!SHCreateMenuBar(&info) || !info.hwndMB) {
        host::log("CCeCommandBar: the shell made no menu bar");
        return FALSE;
    }
    // The shell created the window, so subclassing is what ties it to this object and sets m_hWnd.
    // If that fails the window is destroyed, or it would remain with no owner.
    if (!SubclassWindow(info.hwndMB)) {
        ::DestroyWindow(info.hwndMB);
        return FALSE;
    }
    // Must follow the subclassing, since the frame is given m_hWnd just below.
    join_frame(parent);
    if (auto *frame = dynamic_cast<CFrameWnd *>(parent))
        frame->m_hWndMenuBar = m_hWnd;
    return TRUE;
}

BOOL CCeCommandBar::AddToolTips(UINT count, LPCTSTR *texts) {
    return m_hWnd ? CommandBar_AddToolTips(m_hWnd, count, texts) : FALSE;
}

CSize CCeCommandBar::CalcFixedLayout(BOOL, BOOL) {
    // The shell places the menu bar itself, so the bar asks for no room in the frame's layout.
    return CSize(0, 0);
}
