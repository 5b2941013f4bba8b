// The section label: a bold heading with a line under it.

#include "CDP/CDP_SectionLabel.h"

#include "TSK/tsk.h"

namespace {

// Draws a static heading in bold text with a one-pixel rule beneath it. Constructing a label
// registers the window class, so the class exists before a window is created from it; after that,
// OnWndMsg handles erase and paint itself with the three colours given to the constructor.
constexpr char kSectionLabelFile[] = "CDP/CDP_SectionLabel";

void register_class() {
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = CDP_SECTION_LABEL_CLASS;
    // A class that already exists counts as success; any other failure is a fatal assertion.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        tsk_assert_fail(kSectionLabelFile, __LINE__);
    registered = true;
}

} // namespace

CDP_SectionLabel::CDP_SectionLabel(std::uint32_t text_colour, std::uint32_t line_colour,
                                   std::uint32_t background_colour)
    : m_text(text_colour), m_line(line_colour), m_background(background_colour) {
    register_class();
}

BOOL CDP_SectionLabel::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // For this message w carries the device context; the result 1 tells Windows the background is
    // already erased.
    if (msg == WM_ERASEBKGND) {
        RECT r;
        CWnd::GetClientRect(&r);
        HBRUSH brush = CreateSolidBrush(m_background);
        FillRect(reinterpret_cast<HDC>(w), &r, brush);
        DeleteObject(brush);
        *result = 1;
        return TRUE;
    }
    if (msg == WM_PAINT) {
        Paint();
        *result = 0;
        return TRUE;
    }
    return CWnd::OnWndMsg(msg, w, l, result);
}

void CDP_SectionLabel::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    LOGFONTW lf{};
    // Ten points in pixels, negative to ask for character height rather than cell height: at 96
    // dpi, 96 * 10 / 72 = 13, so -13.
    lf.lfHeight = -(GetDeviceCaps(dc, LOGPIXELSY) * 10 / 72);
    lf.lfWeight = 700;
    const char16_t face[] = u"Tahoma";
    // The count includes the terminating zero.
    for (std::size_t i = 0; i < sizeof face / sizeof face[0]; ++i)
        lf.lfFaceName[i] = face[i];
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old_font = SelectObject(dc, font);
    const COLORREF old_text = SetTextColor(dc, m_text);
    const COLORREF old_bk = SetBkColor(dc, m_background);
    RECT r;
    CWnd::GetClientRect(&r);
    CString text;
    GetWindowText(text);
    DrawTextW(dc, static_cast<LPCTSTR>(text), text.GetLength(), &r,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    // Read while the heading font is still selected, since tmHeight places the rule just below the
    // text.
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old_font);
    SetTextColor(dc, old_text);
    SetBkColor(dc, old_bk);
    DeleteObject(font);
    HPEN pen = CreatePen(PS_SOLID, 1, m_line);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    MoveToEx(dc, 0, tm.tmHeight, nullptr);
    LineTo(dc, r.right, tm.tmHeight);
    // The pen must be out of the device context before it is deleted.
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    EndPaint(m_hWnd, &ps);
}
