// Shared pieces of the field tests: the engine state fields draw with (the task layer's
// semaphores, the raster engine, the program fonts and the texts) and pictures of parts of the
// screen.
#pragma once

#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "support/device/device.h"
#include "support/golden.h"
#include "support/ui/window.h"

#include "ce/files.h"
#include "gwe/gdi.h"
#include "gwe/window.h"
#include "host/image.h"
#include "mfc/afxwin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fieldtest {

class Engine {
public:
    Engine() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
        fnt_init();
        txt_init();
        cdp_font_table_init();
    }
    ~Engine() {
        gfx_term();
        tsk_kill_all();
        tsk_sem_term();
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
};

inline host::Image crop(const host::Image &all, const RECT &r) {
    return golden::crop(all, r.left, r.top, r.right, r.bottom);
}

// A rectangle of the screen as it is now.
inline host::Image crop(const RECT &r) {
    return crop(gwe::screen_image(), r);
}

inline RECT on_screen(HWND w) {
    RECT r;
    ::GetWindowRect(w, &r);
    return r;
}

// A test whose fields sit on a white top-level window over `rect`, on a device of its own with
// the engine started.
class WhiteParentTest : public ::testing::Test {
protected:
    explicit WhiteParentTest(RECT rect) : rect_(rect) {}
    void SetUp() override {
        engine_ = std::make_unique<Engine>();
        gwe::screen_fill(0);
        tessel::test::WindowParams p;
        p.rect = rect_;
        p.white = true;
        parent_ = tessel::test::create_window(p);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent_);
        engine_.reset();
    }
    CWnd *parent() { return CWnd::FromHandle(parent_); }
    // The messages of one kind posted to the parent so far (taken from its queue).
    std::vector<MSG> posted(UINT msg) {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageW(&m, parent_, msg, msg, PM_REMOVE))
            out.push_back(m);
        return out;
    }

    tessel::test::Device device_;
    RECT rect_;
    std::unique_ptr<Engine> engine_;
    HWND parent_ = nullptr;
};

} // namespace fieldtest
