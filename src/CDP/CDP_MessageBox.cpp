// The program's message box.

#include "CDP/CDP_MessageBox.h"

#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "res/ico_res.h"

#include "shell/aygshell.h"

#include <atomic>
#include <memory>

namespace {

// Reported as the source of a failed assertion.
constexpr char kMessageBoxFile[] = "CDP/CDP_MessageBox";
constexpr int kMargin = 5;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 60;
constexpr int kButtonHeight = 30;

// Counts boxes from construction to destruction, not just those on screen.
std::atomic<std::uint32_t> g_count{0};
// Posted to itself once the box is shown.
constexpr UINT kShown = WM_APP + 0x3F0;

// The text is an id in the program's text table. The command doubles as the control id and the
// result of DoModal; 3 to 7 are the standard Windows abort, retry, ignore, yes and no.
struct ButtonDef {
    std::uint16_t text;
    int command;
};
// The button sets 0 to 5 (set 0 uses the title bar's OK instead).
const std::vector<ButtonDef> kSets[6] = {
    {},
    {{727, IDOK}, {633, IDCANCEL}},
    {{16, 3}, {324, 4}, {220, 5}},
    {{780, 6}, {719, 7}, {633, IDCANCEL}},
    {{780, 6}, {719, 7}},
    {{324, 4}, {633, IDCANCEL}},
};

// The converted array is owned here and freed on return, after the string has copied it. Null
// gives an empty string.
std::u16string wide_of(const char *text) {
    if (!text)
        return {};
    const std::unique_ptr<WCHAR[]> w(cdp_ansi_to_wide(text));
    return w.get();
}

std::u16string text_of_id(std::uint16_t id) {
    const char *t = txt_get(id);
    return wide_of(t ? t : "");
}

// The icon of the style drawn over the dialog's background into a 32 x 32 bitmap.
HBITMAP icon_bitmap(std::uint32_t style) {
    // Bits 4 to 7 of the style choose the icon, as in the Windows MB_ICON values. Whatever the
    // switch does not list, including no icon bits at all, keeps this one.
    unsigned id = ICO_RES_181;
    switch (style & 0xF0) {
    case 0x10:
        id = ICO_RES_183;
        break;
    case 0x20:
        id = ICO_RES_184;
        break;
    case 0x40:
        id = ICO_RES_182;
        break;
    default:
        break;
    }
    const gwe::res::IconData *icon = nullptr;
    for (const gwe::res::IconData &d : ico_res_icons)
        if (d.id == id)
            icon = &d;
    const std::uint32_t bg = GetSysColor(COLOR_WINDOW);
    // A system colour holds red in its lowest byte, while the bitmap wants red in the top five
    // bits, then six of green and five of blue. Pure red 0x0000FF becomes 0xF800, pure green
    // 0x00FF00 becomes 0x07E0.
    const auto bg565 = static_cast<std::uint16_t>(((bg & 0xF8) << 8) | ((bg >> 8 & 0xFC) << 3) |
                                                  (bg >> 19 & 0x1F));
    std::vector<std::uint16_t> pixels(kIconSize * kIconSize, bg565);
    if (icon)
        for (int y = 0; y < std::min(icon->height, kIconSize); ++y)
            for (int x = 0; x < std::min(icon->width, kIconSize); ++x) {
                // The source row uses the icon's own width, the target row the fixed 32. A larger
                // icon is cropped to its top left corner and a smaller one leaves background
                // around it.
                const std::size_t i = static_cast<std::size_t>(y) * icon->width + x;
                // A non-zero mask value marks a transparent pixel, which keeps the background
                // colour.
                if (!icon->mask[i])
                    pixels[static_cast<std::size_t>(y) * kIconSize + x] = icon->pixels[i];
            }
    // CreateBitmap copies the pixels, so the vector may go; the caller owns the bitmap and must
    // delete it.
    return CreateBitmap(kIconSize, kIconSize, 1, 16, pixels.data());
}

} // namespace

// Prepares an empty dialog only; the controls are made in OnInitDialog from the values set in
// between. A null parent becomes the main window.
CDP_MessageBox::CDP_MessageBox(CWnd *parent) {
    const LONG units = GetDialogBaseUnits();
    // Both units are divisors below, hence the minimum of 1.
    const int bux = std::max<int>(LOWORD(units), 1), buy = std::max<int>(HIWORD(units), 1);
    m_template.style =
        WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | DS_CENTER | DS_MODALFRAME;
    m_template.ex_style = WS_EX_DLGMODALFRAME;
    // Template sizes are in quarters of the base width and eighths of the base height. On a screen
    // 480 pixels wide with a base width of 8, 90 percent is 432 pixels, or 216 units. The height
    // is provisional, as OnInitDialog sets the final one.
    const auto w = static_cast<std::uint16_t>(kScreenWidth * 90 / 100 * 4 / bux);
    const auto h = static_cast<std::uint16_t>(kScreenHeight * 25 / 100 * 8 / buy);
    m_template.rect = RECT{0, 0, w, h};
    m_template.caption = u"";
    if (!parent)
        parent = CWnd::FromHandle(cdp_get_main_wnd());
    if (!InitModalIndirect(&m_template, parent))
        tsk_assert_fail(kMessageBoxFile, __LINE__);
    m_bFullScreen = FALSE;
    ++g_count;
}

CDP_MessageBox::~CDP_MessageBox() {
    // The controls go first, because one of them still shows the bitmap deleted next.
    m_controls.clear();
    if (m_icon)
        DeleteObject(m_icon);
    --g_count;
}

std::uint32_t CDP_MessageBox::Count() {
    return g_count.load();
}

void CDP_MessageBox::SetTextId(std::uint16_t id) {
    m_text = text_of_id(id);
}
void CDP_MessageBox::SetTextString(const char *text) {
    m_text = wide_of(text);
}
void CDP_MessageBox::SetCaptionId(std::uint16_t id) {
    m_caption = text_of_id(id);
}

// A null or empty caption falls back to the product's name, so the title bar is not left blank.
void CDP_MessageBox::SetCaptionString(const char *text) {
    if (!text || !*text)
        SetCaptionId(CDP_TEXT_PRODUCT);
    else
        m_caption = wide_of(text);
}

INT_PTR CDP_MessageBox::DoModal() {
    // Also catches a caption id whose text turned out empty.
    if (m_caption.empty())
        SetCaptionId(CDP_TEXT_PRODUCT);
    // The call is announced before any window exists. A non-zero answer is returned at once and no
    // dialog appears; otherwise m_seam is kept and consulted again when kShown arrives.
    m_seam = gwe::note_message_box(gwe::MessageBoxCall{m_text, m_caption, m_style});
    if (m_seam.answer)
        return m_seam.answer;
    return CDialog::DoModal();
}

// Builds the box from top to bottom, as each part's place depends on the one before: the icon
// fixes the text's left edge, the wrapped text fixes the button row, and the lowest edge fixes the
// window's height.
BOOL CDP_MessageBox::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(m_caption.c_str());
    RECT client;
    CWnd::GetClientRect(&client);
    CFont *font = GetFont();

    // The icon.
    auto icon = std::make_unique<CStatic>();
    icon->Create(u"", WS_CHILD | WS_VISIBLE | SS_BITMAP,
                 RECT{kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize}, this);
    // Kept in a member because the static control does not own the bitmap; the destructor deletes
    // it.
    m_icon = icon_bitmap(m_style);
    icon->SetBitmap(m_icon);
    m_controls.push_back(std::move(icon));

    // The text, wrapped at the room right of the icon; never lower than the icon.
    const int text_left = kMargin + kIconSize + kMargin;
    // Only the width matters on entry; DT_CALCRECT draws nothing and sets the bottom to the
    // wrapped height.
    RECT measure{0, 0, client.right - kMargin - text_left, 0};
    if (HDC dc = ::GetDC(m_hWnd)) {
        // Measuring needs the font the control will use, or the lines would break elsewhere. The
        // old font is put back before the device context is released.
        HGDIOBJ old = font ? SelectObject(dc, font->GetSafeHandle()) : nullptr;
        DrawTextW(dc, m_text.c_str(), static_cast<int>(m_text.size()), &measure,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        if (old)
            SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
    }
    // A single line of 16 pixels gives 21 and is raised to the icon's 32.
    const int text_height = std::max<int>(measure.bottom - measure.top + kMargin, kIconSize);
    const RECT text_rect{text_left, kMargin, text_left + (measure.right - measure.left) + kMargin,
                         kMargin + text_height};
    auto text = std::make_unique<CStatic>();
    text->Create(m_text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, text_rect, this);
    if (font)
        text->SetFont(font, FALSE);
    m_controls.push_back(std::move(text));

    // The buttons around the centre, 5 pixels below the text.
    const unsigned set = m_style & 0xF;
    // kSets has six entries, so a higher number would index past its end.
    if (set > 5)
        tsk_assert_fail(kMessageBoxFile, __LINE__);
    const std::vector<ButtonDef> &buttons = kSets[set];
    const int c = (client.left + client.right) / 2;
    const int top = text_rect.bottom + kMargin;
    int bottom = text_rect.bottom;
    // Offsets of the left edges from the centre, with 4 pixels between buttons. Two buttons cover
    // -62 to -2 and 2 to 62; three start at -94, -30 and 34.
    static constexpr int kTwo[2] = {-62, 2};
    static constexpr int kThree[3] = {-(3 * kButtonWidth / 2 + 4), -kButtonWidth / 2,
                                      kButtonWidth / 2 + 4};
    // Bits 8 to 11 give the index of the default button: style 0x104 means set 4 with its second
    // button, command 7, as default. An index beyond the set leaves no button marked.
    const unsigned def = (m_style >> 8) & 0xF;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const int left = c + (buttons.size() == 2 ? kTwo[i] : kThree[i]);
        auto b = std::make_unique<CButton>();
        const std::u16string label = text_of_id(buttons[i].text);
        const DWORD kind = i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        b->Create(label.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind,
                  RECT{left, top, left + kButtonWidth, top + kButtonHeight}, this,
                  static_cast<UINT>(buttons[i].command));
        if (font)
            b->SetFont(font, FALSE);
        // The button style only changes the look; this makes Enter choose it.
        if (i == def)
            SetDefID(static_cast<UINT>(buttons[i].command));
        bottom = top + kButtonHeight;
        m_controls.push_back(std::move(b));
    }
    if (set == 0)
        SHDoneButton(m_hWnd, SHDB_SHOW);

    // The height that holds it all, centred vertically on the screen.
    RECT window;
    CWnd::GetWindowRect(&window);
    // MoveWindow takes the outer size, so caption and frame are added to the client height. With
    // text of minimum height the buttons end at 72, and the window becomes 82 plus this value.
    const int nonclient = (window.bottom - window.top) - (client.bottom - client.top);
    const int height = bottom + 2 * kMargin + nonclient;
    MoveWindow(window.left, (kScreenHeight - height) / 2, window.right - window.left, height);

    // A timeout of 0 means the box waits without limit. The timer needs the window, so it cannot
    // be started earlier.
    if (m_timeout) {
        m_timer = CDP_MB_TIMER;
        if (!CWnd::SetTimer(m_timer, m_timeout))
            tsk_assert_fail(kMessageBoxFile, __LINE__);
    }
    if (m_beep)
        MessageBeep(m_style & 0xF0);
    // Posted, not handled here, so that an automatic answer comes only after the dialog is set up
    // and its message loop runs.
    PostMessage(kShown);
    return TRUE;
}

// Closes the box when its closing event arrives; the window test covers events that come before
// the dialog exists or after it has gone.
void CDP_MessageBox::Notify(CDP_EventCode code, std::uintptr_t) {
    if (code == m_closing_event && m_hWnd)
        EndDialog(CDP_MB_EVENT);
}

BOOL CDP_MessageBox::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // Clearing m_timer after the first tick keeps a tick still in the queue from ending the dialog
    // a second time.
    if (msg == WM_TIMER && m_timer != 0 && w == m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
        EndDialog(CDP_MB_TIMEOUT);
        *result = 0;
        return TRUE;
    }
    if (msg == kShown) {
        if (m_seam.responder) {
            m_seam.responder(m_hWnd, gwe::MessageBoxCall{m_text, m_caption, m_style});
        } else if (m_seam.headless) {
            // Nobody can answer on a headless screen: the default button does.
            const std::vector<ButtonDef> &set = kSets[std::min<unsigned>(m_style & 0xF, 5)];
            // The index is limited to the last button: style 0x304 asks for a fourth button in a
            // set of two and is answered with the second, command 7. The empty set 0 answers IDOK.
            const unsigned def = (m_style >> 8) & 0xF;
            EndDialog(set.empty() ? IDOK : set[std::min<std::size_t>(def, set.size() - 1)].command);
        }
        *result = 0;
        return TRUE;
    }
    // The request ends this box and is then posted on to the parent, so stacked windows close from
    // the innermost outwards. The handle is still valid here, since EndDialog only marks the
    // dialog for closing.
    if (msg == CDP_WM_CLOSE_REQUEST) {
        EndDialog(CDP_MB_CLOSED);
        if (HWND parent = ::GetParent(m_hWnd))
            ::PostMessageW(parent, CDP_WM_CLOSE_REQUEST, w, l);
        *result = 0;
        return TRUE;
    }
    return CDialog::OnWndMsg(msg, w, l, result);
}

BOOL CDP_MessageBox::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    // Covers the commands in kSets and the title bar's OK; each becomes the result of DoModal
    // unchanged.
    if (id >= IDOK && id <= 7) {
        EndDialog(id);
        return TRUE;
    }
    return CDialog::OnCommand(w, l);
}

// Blocks until the box is answered, times out or is closed by its event. The setters must all come
// before DoModal, which reads their values while it builds the window.
int cdp_do_message_box(CWnd *parent, std::uint16_t text, std::uint16_t caption, std::uint32_t style,
                       std::uint32_t timeout_ms, std::uint16_t closing_event, std::uint8_t beep) {
    CDP_MessageBox box(parent);
    box.SetCaptionId(caption);
    box.SetTextId(text);
    box.SetStyle(style);
    box.SetTimeout(timeout_ms);
    box.SetClosingEvent(closing_event);
    box.SetBeep(beep != 0);
    return static_cast<int>(box.DoModal());
}

// Same as cdp_do_message_box but for ready-made strings, where a null or empty caption selects the
// product's name.
int cdp_do_message_box_text(CWnd *parent, const char *text, const char *caption,
                            std::uint32_t style, std::uint32_t timeout_ms,
                            std::uint16_t closing_event, std::uint8_t beep) {
    CDP_MessageBox box(parent);
    box.SetCaptionString(caption);
    box.SetTextString(text);
    box.SetStyle(style);
    box.SetTimeout(timeout_ms);
    box.SetClosingEvent(closing_event);
    box.SetBeep(beep != 0);
    return static_cast<int>(box.DoModal());
}

// Always uses the main window as parent, and narrows the result to a signed byte; the button
// commands 1 to 7 pass unchanged.
std::int8_t cdp_message_box_id(std::uint16_t text, std::uint16_t caption, std::uint32_t style,
                               std::uint32_t timeout_ms, std::uint16_t closing_event, bool beep) {
    return static_cast<std::int8_t>(
        cdp_do_message_box(nullptr, text, caption, style, timeout_ms, closing_event, beep ? 1 : 0));
}
