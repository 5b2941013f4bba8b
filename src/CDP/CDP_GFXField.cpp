// The field window base: the drawing pass, redraw propagation to the outermost group, the
// window messages of fields and the tap-and-hold "Copy".

#include "CDP/CDP_GFXField.h"

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_intf.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"

#include "ce/memory.h"
#include "gwe/clipboard.h"
#include "gwe/menu.h"
#include "shell/aygshell.h"

#include <cstring>
#include <memory>

namespace {

// Fields draw themselves off-screen and reach the screen in one copy. A redraw request climbs from
// a contained field through its groups to the outermost one, whose window is invalidated; WM_PAINT
// then runs Draw there, and contained fields draw with their group's context inside that pass. The
// surfaces, contexts and recursive lock are shared by all fields, made with the first and released
// with the last. A field needs a group or a window before it can be placed, timed or drawn.
constexpr char kGfxFieldFile[] = "CDP/CDP_GFXField";
constexpr std::uint16_t kPaletteDarkGrey = 0;
constexpr std::uint16_t kGfxFieldPaletteBlack = 1;
constexpr std::uint16_t kPaletteWhite = 14;
constexpr std::uint16_t kGfxFieldPaletteLightGrey = 15;
constexpr std::uint32_t kDottedPattern = 0x3F3F3F3Fu;

// Shared by every field: the off-screen surface of the pass and the window surface it is
// copied to, with their contexts, under one recursive lock (a group's pass draws its children
// inside its own).
struct Shared {
    std::uint32_t instances = 0;
    // Held by pointer so that it can be created with the first field and deleted with the last.
    TSK_Mutex *lock = nullptr;
    gfx_buf surface{};
    gfx_ctx ctx{};
    gfx_buf window{};
    gfx_ctx window_ctx{};
    bool class_registered = false;
};
Shared g_shared;

void gfx_field_register_class() {
    if (g_shared.class_registered)
        return;
    WNDCLASSW wc{};
    // With CS_DBLCLKS the second tap of a quick pair arrives as a double-click message instead of
    // WM_LBUTTONDOWN, so it does not reach OnPenDown.
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = CDP_FIELD_WND_CLASS;
    // A class that is already registered is accepted, since the name is all that window creation
    // needs; any other failure is fatal.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        tsk_assert_fail(kGfxFieldFile, __LINE__);
    g_shared.class_registered = true;
}

bool gfx_field_empty(const RECT &r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Right and bottom edges are exclusive: a rectangle ending at 10 does not overlap one that starts
// at 10.
bool overlaps(const RECT &a, const RECT &b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::uint16_t background_index(const CDP_GFXFieldIntf &f) {
    return f.m_colors >> 8;
}

// The border lines of the pass (after the content, over it).
void draw_border(gfx_ctx *ctx, const CDP_GFXFieldIntf &f, const RECT &a) {
    const std::uint8_t style = f.m_border;
    const std::uint8_t kind = style & CDP_BORDER_KIND;
    const int bpp = ctx->target->bpp;
    if (kind == CDP_BORDER_DOTTED) {
        // Static because the context keeps a pointer to the pattern after this function has
        // returned.
        static const std::uint32_t pattern = kDottedPattern;
        ctx->line_width = 1;
        ctx->dash_pattern = &pattern;
        ctx->dash_phase = 0;
        ctx->pen_mode = GFX_PEN_DASH;
    } else {
        // Set explicitly because fields of one pass share the context, and an earlier dotted
        // border would leave the dash mode on.
        ctx->pen_mode = GFX_PEN_SOLID;
    }
    const std::uint16_t bg = background_index(f);
    // Each colour gives way when it would vanish into the background. A plain border is black, or
    // dark grey on black. A 3D border has light grey right and bottom lines, white on light grey,
    // and dark grey left and top lines, black on dark grey.
    std::uint16_t colour = kGfxFieldPaletteBlack;
    if (kind == CDP_BORDER_3D)
        colour = bg == kGfxFieldPaletteLightGrey ? kPaletteWhite : kGfxFieldPaletteLightGrey;
    else if (bg == kGfxFieldPaletteBlack)
        colour = kPaletteDarkGrey;
    const auto pen = [&](std::uint16_t index) { ctx->fg_color1 = gfx_color_cnvt(index, 8, bpp); };
    pen(colour);
    const auto line = [&](int x0, int y0, int x1, int y1) {
        gfx_move_to(ctx, x0, y0);
        gfx_line_to(ctx, x1, y1, 0);
    };
    // The right edge is exclusive, so an area from 0 to 100 has its line at column 99.
    if (style & CDP_BORDER_RIGHT)
        line(a.right - 1, a.top, a.right - 1, a.bottom);
    if (style & CDP_BORDER_BOTTOM)
        line(a.left, a.bottom - 1, a.right, a.bottom - 1);
    if (kind == CDP_BORDER_3D)
        pen(bg == kPaletteDarkGrey ? kGfxFieldPaletteBlack : kPaletteDarkGrey);
    if (style & CDP_BORDER_LEFT)
        line(a.left, a.top, a.left, a.bottom);
    if (style & CDP_BORDER_TOP)
        line(a.left, a.top, a.right, a.top);
}

} // namespace

CDP_GFXField::CDP_GFXField(std::uint16_t colour_word, bool with_copy_menu) {
    if (g_shared.instances++ == 0) {
        g_shared.surface = gfx_buf{};
        g_shared.ctx = gfx_ctx{};
        g_shared.window = gfx_buf{};
        g_shared.window_ctx = gfx_ctx{};
        g_shared.lock = new TSK_Mutex;
        if (!g_shared.lock->mutex)
            tsk_assert_fail(kGfxFieldFile, __LINE__);
    }
    gfx_field_register_class();
    // In a constructor this reaches this class's version, not an override. Its Redraw ends early
    // because the field has no window and an empty rectangle.
    SetColors(colour_word);
    // Here too the base version runs; a derived class with its own menu has to call its
    // BuildContextMenu itself.
    if (with_copy_menu)
        BuildContextMenu();
}

CDP_GFXField::~CDP_GFXField() {
    delete m_menu;
    m_menu = nullptr;
    // Leaves the group first, so that the group keeps no pointer to a destroyed field.
    if (m_container)
        m_container->RemoveChild(this);
    if (g_shared.instances == 0)
        tsk_assert_fail(kGfxFieldFile, __LINE__);
    if (--g_shared.instances == 0) {
        if (g_shared.surface.bits)
            gfx_buf_destroy(&g_shared.surface, nullptr);
        delete g_shared.lock;
        g_shared.lock = nullptr;
    }
}

std::uint32_t CDP_GFXField::InstanceCount() {
    return g_shared.instances;
}

BOOL CDP_GFXField::SubclassDlgItem(UINT id, CWnd *parent) {
    if (!CWnd::SubclassDlgItem(id, parent))
        return FALSE;
    CWnd::GetWindowRect(&m_rect);
    // Attaching to an existing control sends no WM_SIZE, so the first OnResize has to be started
    // here.
    SizeChanged();
    return TRUE;
}

BOOL CDP_GFXField::CreateField(const RECT &r, CWnd *parent, UINT id) {
    if (!CWnd::Create(CDP_FIELD_WND_CLASS, u"", WS_CHILD | WS_VISIBLE, r, parent, id))
        return FALSE;
    CWnd::GetWindowRect(&m_rect);
    // If creation already delivered a WM_SIZE, the size comparison in SizeChanged prevents a
    // second OnResize.
    SizeChanged();
    return TRUE;
}

void CDP_GFXField::SetTargetSurface(gfx_buf *surface, std::int16_t x, std::int16_t y) {
    m_target = surface;
    m_target_x = x;
    m_target_y = y;
}

void CDP_GFXField::SetBackgroundSurface(const gfx_buf *surface, std::int16_t x, std::int16_t y) {
    m_bg_surface = surface;
    m_bg_x = x;
    m_bg_y = y;
}

void CDP_GFXField::SetMargins(std::int32_t left, std::int32_t top, std::int32_t right,
                              std::int32_t bottom) {
    m_margin_left = left;
    m_margin_top = top;
    m_margin_right = right;
    m_margin_bottom = bottom;
}

void CDP_GFXField::SwapColors() {
    CDP_GFXFieldIntf::SwapColors();
    Redraw();
}

void CDP_GFXField::SetColors(std::uint16_t word) {
    CDP_GFXFieldIntf::SetColors(word);
    Redraw();
}

void CDP_GFXField::SetColorPair(std::uint32_t background, std::uint32_t foreground) {
    CDP_GFXFieldIntf::SetColorPair(background, foreground);
    Redraw();
}

// Without a window the rectangle is the stored one moved to the origin: {10, 20, 60, 40} gives {0,
// 0, 50, 20}.
void CDP_GFXField::GetClientRect(RECT *r) const {
    if (m_hWnd) {
        CWnd::GetClientRect(r);
        return;
    }
    *r = RECT{0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top};
}

// The result is in screen coordinates for a windowed field, but relative to the group for a
// contained one; Draw relies on the latter to add up the offsets.
void CDP_GFXField::GetWindowRect(RECT *r) const {
    if (m_hWnd) {
        CWnd::GetWindowRect(r);
        return;
    }
    *r = m_rect;
}

// A contained field only changes its flag here, so the caller has to see to the group's redraw.
void CDP_GFXField::Hide() {
    m_hidden = 1;
    if (m_hWnd)
        ShowWindow(SW_HIDE);
}

void CDP_GFXField::Show() {
    m_hidden = 0;
    if (m_hWnd)
        ShowWindow(SW_SHOW);
}

bool CDP_GFXField::IsRealized() const {
    return m_container != nullptr || m_hWnd != nullptr;
}

void CDP_GFXField::SetRect(const RECT *r) {
    m_rect = *r;
    // No window means no WM_SIZE, so the resize and redraw are done directly. For a windowed field
    // MoveWindow brings the messages that lead to SizeChanged.
    if (m_container) {
        OnResize();
        Redraw();
        return;
    }
    if (!IsRealized())
        tsk_assert_fail(kGfxFieldFile, __LINE__);
    MoveWindow(r, TRUE);
}

void CDP_GFXField::Redraw() {
    RECT client;
    GetClientRect(&client);
    if (gfx_field_empty(client))
        return;
    if (m_container) {
        // While the group defers redraws the request goes no further than here.
        if (m_container->DeferCount() == 0)
            m_container->Redraw();
        return;
    }
    if (m_hWnd)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CDP_GFXField::SetTimer(std::uint32_t id, std::uint32_t ms) {
    // A contained field has no window to receive WM_TIMER, so its timer is passed up. Fields under
    // one window therefore share its timer ids, and setting an id again replaces the earlier
    // timer.
    if (m_container) {
        m_container->SetTimer(id, ms);
        return;
    }
    if (!IsRealized())
        tsk_assert_fail(kGfxFieldFile, __LINE__);
    CWnd::SetTimer(id, ms);
}

void CDP_GFXField::Draw() {
    RECT r;
    GetWindowRect(&r);
    if (m_hidden || gfx_field_empty(r) || !IsRealized())
        return;
    if (m_container) {
        RECT group;
        m_container->GetClientRect(&group);
        // The group's context is set only during its own pass, so a contained field cannot draw
        // outside one.
        if (!overlaps(r, group) || !m_container->m_ctx)
            return;
    }
    tsk_mutex_guard hold(g_shared.lock, false);

    // The area: the client rectangle in the coordinates of the outermost surface.
    RECT a;
    GetClientRect(&a);
    const CDP_GFXField *outer = this;
    // Adds each enclosing place but not the outermost field's own, which is in screen coordinates.
    // A 40 by 12 field at (10, 5) in a group at (20, 30) of the outermost field gets {30, 35, 70,
    // 47}.
    while (outer->m_container) {
        RECT place;
        outer->GetWindowRect(&place);
        OffsetRect(&a, place.left, place.top);
        outer = outer->m_container;
    }
    if (outer->m_target)
        OffsetRect(&a, outer->m_target_x, outer->m_target_y);

    gfx_ctx *ctx = nullptr;
    gfx_buf *own = nullptr;
    if (m_container) {
        ctx = m_container->m_ctx;
        m_surface = nullptr;
    } else if (m_target) {
        if (!m_target->bits)
            return;
        ctx = &g_shared.ctx;
        gfx_ctx_init(ctx, m_target, 0, 0);
        m_surface = m_target;
    } else {
        own = &g_shared.surface;
        *own = gfx_buf{};
        own->bpp = m_depth;
        own->width = static_cast<std::int16_t>(r.right - r.left);
        own->height = static_cast<std::int16_t>(r.bottom - r.top);
        gfx_buf_create(own);
        // If no surface could be made the pass is skipped. PaintNow still validates the window, so
        // this does not cause endless WM_PAINT messages.
        if (!own->bits)
            return;
        ctx = &g_shared.ctx;
        gfx_ctx_init(ctx, own, 0, 0);
        m_surface = own;
    }
    // A pass that ends early (a fatal assertion in the content) leaves no surface behind.
    struct Done {
        CDP_GFXField *field;
        gfx_buf *own;
        // Declared after the lock guard and so destroyed before it: the shared surface is released
        // while the lock is still held.
        ~Done() {
            field->m_ctx = nullptr;
            field->m_surface = nullptr;
            if (own && own->bits)
                gfx_buf_destroy(own, nullptr);
        }
    } done{this, own};
    m_ctx = ctx;

    gfx_set_fg_rgb(ctx, m_bg, m_fg);
    gfx_set_bg_rgb(ctx, m_bg, m_fg);
    const int w = a.right - a.left, h = a.bottom - a.top;
    if (m_erase) {
        // The field's own surface holds nothing else and can be filled whole. A group's or a given
        // surface also carries other content, so only this field's rectangle is erased, with the
        // colour pair swapped for that call and restored for the content.
        if (own) {
            gfx_fill_surface(ctx);
        } else {
            gfx_set_bg_rgb(ctx, m_fg, m_bg);
            gfx_erase_rect(ctx, a.left, a.top, w, h);
            gfx_set_bg_rgb(ctx, m_bg, m_fg);
        }
    }
    if (m_bg_surface && m_bg_surface->bits)
        gfx_bitblt(ctx, m_bg_surface, m_bg_x, m_bg_y, a.left, a.top, w, h);

    // The context may belong to the group, so its clip is saved, narrowed to the content box and
    // restored. The border comes after the restore because it lies outside that box.
    gfx_rect saved;
    gfx_get_clip(ctx, &saved);
    const RECT box = ContentBox(a);
    gfx_set_clip(ctx, box.left, box.top, box.right - box.left, box.bottom - box.top);
    DrawContent(&a);
    gfx_set_clip(ctx, saved.x, saved.y, saved.w, saved.h);

    if (m_border)
        draw_border(ctx, *this, a);

    // Only the outermost field copies to a window; contained ones are part of its picture. The
    // field's own surface is copied from its origin, a given one from the field's offset within
    // it.
    if (!m_container) {
        g_shared.window = gfx_buf{};
        gfx_buf_init_wnd(&g_shared.window, m_hWnd);
        gfx_ctx_init(&g_shared.window_ctx, &g_shared.window, 0, 0);
        if (own)
            gfx_bitblt(&g_shared.window_ctx, own, 0, 0, a.left, a.top, w, h);
        else
            gfx_bitblt(&g_shared.window_ctx, m_target, a.left, a.top, 0, 0, w, h);
    }
}

void CDP_GFXField::OnPenDown(std::int32_t x, std::int32_t y) {
    if (!m_menu || !m_hWnd)
        return;
    SHRGINFO info{};
    info.cbSize = sizeof info;
    info.hwndClient = m_hWnd;
    info.ptDown = POINT{x, y};
    info.dwFlags = SHRG_RETURNCMD;
    // With SHRG_RETURNCMD a held stylus is reported as the return value; any other gesture opens
    // no menu.
    if (SHRecognizeGesture(&info) != GN_CONTEXTMENU)
        return;
    POINT p{x, y};
    ClientToScreen(&p);
    // The chosen command returns to this window as WM_COMMAND, where OnWndMsg starts the copy.
    m_menu->TrackPopupMenu(TPM_LEFTALIGN, p.x, p.y, this);
}

void CDP_GFXField::OnTap(std::int32_t, std::int32_t) {}

void CDP_GFXField::BuildContextMenu() {
    delete m_menu;
    m_menu = new CMenu;
    if (!m_menu->CreatePopupMenu())
        tsk_assert_fail(kGfxFieldFile, __LINE__);
    cdp_append_menu_id(m_menu->GetSafeHmenu(), CDP_CMD_COPY, 109, MF_STRING);
}

// The base has no text of its own, so Copy would place an empty string unless a derived class
// overrides this.
void CDP_GFXField::GetText(CString *text) {
    *text = CString();
}

void CDP_GFXField::CopyToClipboard() {
    if (!OpenClipboard(m_hWnd))
        return;
    // Emptying makes this window the clipboard's owner, which SetClipboardData needs. Every path
    // after a successful open must close the clipboard, or other programs could not use it.
    if (!EmptyClipboard()) {
        CloseClipboard();
        return;
    }
    CString text;
    GetText(&text);
    const std::size_t n = static_cast<std::size_t>(text.GetLength());
    auto *block = static_cast<WCHAR *>(LocalAlloc(LMEM_FIXED, (n + 1) * sizeof(WCHAR)));
    if (block) {
        std::memcpy(block, static_cast<LPCTSTR>(text), n * sizeof(WCHAR));
        block[n] = 0;
        // The clipboard owns the block once it took it.
        if (!SetClipboardData(CF_UNICODETEXT, block))
            LocalFree(block);
    }
    CloseClipboard();
}

void CDP_GFXField::SizeChanged() {
    CWnd::GetWindowRect(&m_rect);
    const int w = m_rect.right - m_rect.left, h = m_rect.bottom - m_rect.top;
    // An empty size is not remembered: going from 100 by 20 to nothing and back to 100 by 20 calls
    // no OnResize.
    if (w <= 0 || h <= 0 || (w == m_last_width && h == m_last_height))
        return;
    m_last_width = w;
    m_last_height = h;
    OnResize();
}

void CDP_GFXField::PaintNow() {
    PAINTSTRUCT ps;
    BeginPaint(m_hWnd, &ps);
    Draw();
    EndPaint(m_hWnd, &ps);
}

BOOL CDP_GFXField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // The halves are signed, so positions left of or above the window stay negative.
    const auto x = static_cast<std::int16_t>(LOWORD(l)), y = static_cast<std::int16_t>(HIWORD(l));
    switch (msg) {
    // Reports the background as erased without painting, since the pass covers the whole client
    // area in one copy; erasing first would flicker.
    case WM_ERASEBKGND:
        *result = 1;
        return TRUE;
    case WM_PAINT:
        if (m_container)
            tsk_assert_fail(kGfxFieldFile, __LINE__);
        PaintNow();
        *result = 0;
        return TRUE;
    case WM_LBUTTONDOWN: {
        // The handle is kept because the menu in OnPenDown runs its own message loop, during which
        // the window may be destroyed. The check then uses only the local copy, and posting lets
        // this handler finish before the parent reacts.
        const HWND self = m_hWnd;
        OnPenDown(x, y);
        if (::IsWindow(self))
            if (HWND parent = ::GetParent(self))
                ::PostMessageW(parent, CDP_WM_FIELD_TOUCHED, reinterpret_cast<WPARAM>(self), 0);
        *result = 0;
        return TRUE;
    }
    case WM_LBUTTONUP:
        OnTap(x, y);
        *result = 0;
        return TRUE;
    case WM_SIZE:
        *result = Default();
        SizeChanged();
        return TRUE;
    case WM_TIMER:
        OnTimer(static_cast<std::uint32_t>(w));
        *result = Default();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(w) == CDP_CMD_COPY) {
            CopyToClipboard();
            *result = 0;
            return TRUE;
        }
        break;
    default:
        break;
    }
    return CWnd::OnWndMsg(msg, w, l, result);
}
