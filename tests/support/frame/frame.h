// A window on the calling thread that stands in for the main frame: registered as the target of
// the user-interface events, it collects what is posted to it.
#pragma once

#include "gwe/window.h"

#include <vector>

namespace tessel::test {

class MainFrame {
public:
    MainFrame();
    ~MainFrame();
    MainFrame(const MainFrame &) = delete;
    MainFrame &operator=(const MainFrame &) = delete;

    HWND hwnd() const { return hwnd_; }
    // The messages posted to the window since the last call, oldest first.
    std::vector<MSG> posted();

private:
    HWND hwnd_;
};

} // namespace tessel::test
