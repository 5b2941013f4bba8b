/*
 * Owns the window that receives the user-interface events while the object lives and drains its
 * message queue on request.
 */
#include "support/frame/frame.h"

#include "CDP/CDP_intf.h"

namespace tessel::test {

MainFrame::MainFrame() {
    // The class stays registered for the process, so later frames reuse it.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"TestMainFrame";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    hwnd_ = CreateWindowExW(0, u"TestMainFrame", u"Morvex Kez", 0, 0, 0, 240, 320, nullptr, nullptr,
                            nullptr, nullptr);
    cdp_set_main_wnd(hwnd_);
}

MainFrame::~MainFrame() {
    // Cleared first, so no event targets a destroyed window.
    cdp_set_main_wnd(nullptr);
    DestroyWindow(hwnd_);
}

std::vector<MSG> MainFrame::posted() {
    std::vector<MSG> out;
    MSG m;
    while (PeekMessageW(&m, hwnd_, 0, 0, PM_REMOVE))
        out.push_back(m);
    return out;
}

} // namespace tessel::test
