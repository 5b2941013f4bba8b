// What the screen benchmarks share: the program's resources, fonts and settings with a main window
// that hands the user-interface events on, and a screen that ends itself once its map page is on
// the screen.
#pragma once

#include "Tessel.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FIL/fil.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "SYS/sys.h"
#include "UTL/utl.h"
#include "WCE/wce.h"

#include "ce/clock.h"
#include "commctrl/commctrl.h"
#include "host/log.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/map_world.h"
#include "support/settings/settings.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace tessel::bench {

// The program's fonts, resources and common controls, and a 240 x 320 main window that the
// screens take their size from.
inline void open_screens(CWinApp &app, CWnd &main) {
    gfx_init();
    fnt_init();
    cdp_font_table_init();
    app_register_resources();
    InitCommonControls();
    main.CreateEx(0, AfxRegisterWndClass(0), u"main", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320,
                  nullptr, nullptr);
    app.m_pMainWnd = &main;
    cdp_set_main_wnd(main.m_hWnd);
}

} // namespace tessel::bench

namespace {

// Timers come after paints: this one ends the screen once it is drawn.
constexpr UINT_PTR kEndTimer = 99;

// The main window hands the user-interface events to their observers, as the program's does (a
// map field learns so that its page was rendered).
class MainWindow : public CWnd {
protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_APP + 6) {
            CDP_EventSubject::Get()->Broadcast(static_cast<CDP_EventCode>(w),
                                               static_cast<std::uintptr_t>(l));
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

// The program's resources, fonts and settings, and a main window to measure the screen by.
struct World {
    tessel::test::Device device;
    tessel::test::EngineStart engine;
    std::unique_ptr<tessel::test::Settings> settings;
    CWinApp app;
    MainWindow main;
    World() {
        // Screens are measured on the wall clock: their timers come due by themselves.
        ce::clock::use_real();
        sys_set_init();
        settings = std::make_unique<tessel::test::Settings>();
        tessel::bench::open_screens(app, main);
    }
};

[[maybe_unused]] World &world() {
    static World w;
    return w;
}

// Compiled maps opened on the world's device for the map database.
[[maybe_unused]] void open_maps(const char *dir) {
    World &w = world();
    wce_init();
    fil_init();
    mdb_init_glbl();
    tessel::test::open_compiled_maps(w.device, dir);
    mdb_start();
}

[[maybe_unused]] void open_monaco() {
    open_maps((std::string(TESSEL_MAPS_DIR) + "/monaco").c_str());
}

[[maybe_unused]] void until(bool (*cond)()) {
    while (!cond())
        std::this_thread::yield();
}

// A page's render time on the map manager's own clock: its completed passes and their time.
struct RenderTime {
    std::uint64_t ns = 0;
    std::uint32_t passes = 0;
};

[[maybe_unused]] RenderTime render_time(mpm_page_id page) {
    return {mpm_render_time_ns(page), mpm_render_count(page)};
}

// Milliseconds per pass between two readings (0 without a pass).
[[maybe_unused]] double ms_per_pass(RenderTime from, RenderTime to) {
    const std::uint32_t passes = to.passes - from.passes;
    return passes == 0 ? 0.0
                       : static_cast<double>(to.ns - from.ns) / 1e6 / static_cast<double>(passes);
}

// A screen hands itself to `shown` once its map page is on the screen, and ends then. The page
// may be rendered before the dialog's first message is handled (it is attached as the dialog lays
// itself out), and a setting that comes during a pass asks for another: the screen is drawn once a
// page was shown after the last render pass of the screen's page and one more turn of the message
// loop (posted redraws and paints go before timers) changed nothing.
template <class Screen, mpm_page_id kPage> class UntilMapShown : public Screen {
public:
    using Shown = void (*)(benchmark::State &, Screen &);
    using Base = Screen;
    // The passes of the page until it was shown, over all screens so far.
    static inline std::uint32_t shown_after = 0;
    // The first pass of the page in each screen so far, and the screens whose first pass was
    // already forgotten when the screen looked.
    static inline RenderTime first_renders{};
    static inline std::uint32_t first_missed = 0;

    struct FirstMark {
        RenderTime renders = first_renders;
        std::uint32_t missed = first_missed;
    };
    // Reports the first pass per screen since the mark as "first_render_ms".
    static void report_first_render(benchmark::State &state, FirstMark since) {
        state.counters["first_render_ms"] = ms_per_pass(since.renders, first_renders);
        if (first_missed != since.missed)
            state.counters["first_render_missed"] = first_missed - since.missed;
    }

    template <class... Args>
    explicit UntilMapShown(Shown shown, benchmark::State *state, Args &&...args)
        : Screen(std::forward<Args>(args)...), m_shown(shown), m_state(state),
          m_first(mpm_render_count(kPage)), m_renders(m_first),
          m_presents(host::counted("presents")) {}
    BOOL OnInitDialog() override {
        const BOOL r = Screen::OnInitDialog();
        m_needed = m_presents;
        this->CWnd::SetTimer(kEndTimer, 0, nullptr);
        return r;
    }

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != kEndTimer) {
            Screen::OnTimer(id);
            return;
        }
        const std::uint32_t renders = mpm_render_count(kPage);
        const long long presents = host::counted("presents");
        const mpm_page *page = mpm_slot_page(mpm_get_page(kPage));
        const bool idle =
            mpm_main_idle() && page->state != MPM_QUEUED && page->state != MPM_RENDERING;
        bool drawn = false;
        if (renders != m_renders) {
            if (!m_rendered) {
                const std::uint64_t ns = mpm_render_pass_ns(kPage, m_first + 1);
                if (ns == 0) {
                    ++first_missed;
                } else {
                    first_renders.ns += ns;
                    ++first_renders.passes;
                }
            }
            // A page shown after the previous turn may be this pass's.
            m_renders = renders;
            m_needed = m_presents;
            m_rendered = true;
            m_quiet = false;
        } else if (m_rendered && idle && presents > m_needed) {
            drawn = m_quiet;
            m_quiet = true;
        } else {
            m_quiet = false;
        }
        m_presents = presents;
        if (!drawn)
            return;
        this->CWnd::KillTimer(kEndTimer);
        shown_after += mpm_render_count(kPage) - m_first;
        if (m_shown != nullptr)
            m_shown(*m_state, *this);
        this->EndDialog(IDOK);
    }

private:
    Shown m_shown;
    benchmark::State *m_state;
    std::uint32_t m_first = 0; // passes of the page before the screen
    std::uint32_t m_renders = 0;
    long long m_presents = 0;
    long long m_needed = 0;
    bool m_rendered = false;
    bool m_quiet = false;
};

// A map page rendered once more, alone, at the size its open screen gave it.
template <mpm_page_id kPage> void render_page_once() {
    mpm_event(10, kPage, nullptr);
    until([] {
        const mpm_page *p = mpm_slot_page(mpm_get_page(kPage));
        return mpm_main_idle() && p->state != MPM_QUEUED && p->state != MPM_RENDERING;
    });
}

// The page rendered again and again (its contexts, caches and the processor's warm);
// "warm_render_ms" is a pass on the map manager's clock.
template <mpm_page_id kPage> void render_page(benchmark::State &state) {
    const auto page = [] { return mpm_slot_page(mpm_get_page(kPage)); };
    const RenderTime before = render_time(kPage);
    for (auto _ : state)
        render_page_once<kPage>();
    state.counters["warm_render_ms"] = ms_per_pass(before, render_time(kPage));
    state.counters["objects"] = mpm_render_objects();
    state.counters["image_w"] = page()->image_w;
    state.counters["image_h"] = page()->image_h;
}

// What an open screen's map page shows, read from the page once it was drawn: enough to make the
// same page again without the screen.
struct PageView {
    mpm_view_snap snap{};
    std::int16_t width = 0, height = 0;
    mpm_insets insets{};
    gfx_point vehicle_offset{};
    std::uint8_t orientation = 0;
    std::uint32_t objects = 0; // of the page's last pass
    mpm_conv_rec covered{};    // the map rectangle the whole view covers
};

template <mpm_page_id kPage> PageView page_view() {
    PageView v;
    mpm_get(MPM_GET_SNAPSHOT, kPage, &v.snap);
    mpm_get(MPM_GET_ORIENTATION, kPage, &v.orientation);
    const mpm_page *p = mpm_slot_page(mpm_get_page(kPage));
    v.width = p->view.w;
    v.height = p->view.h;
    v.insets = p->insets;
    v.vehicle_offset = p->vehicle_offset;
    v.objects = mpm_render_objects();
    v.covered.field = {0, 0, v.width, v.height};
    mpm_get(MPM_GET_CONVERT, kPage, &v.covered);
    return v;
}

// The same picture: size, centre, the map the view covers, zoom, rotation, pointer item and the
// objects drawn.
inline bool same_view(const PageView &a, const PageView &b) {
    const mpm_view_snap &x = a.snap, &y = b.snap;
    return a.width == b.width && a.height == b.height && a.objects == b.objects &&
           x.zoom == y.zoom && x.rotation == y.rotation && x.centre.lat == y.centre.lat &&
           x.centre.lon == y.centre.lon && a.covered.ne.lat == b.covered.ne.lat &&
           a.covered.ne.lon == b.covered.ne.lon && a.covered.sw.lat == b.covered.sw.lat &&
           a.covered.sw.lon == b.covered.sw.lon && x.cursor.kind == y.cursor.kind &&
           x.cursor.wpt == y.cursor.wpt && x.sel_track == y.sel_track && x.following == y.following;
}

// A first pass of a fresh page and the page it drew.
struct FreshRender {
    std::uint64_t ns = 0; // 0: the pass was already forgotten
    std::uint32_t passes = 0;
    PageView drawn;
};

// A fresh page of the view, made without a screen through the page API as a map field makes it:
// attached at the size into an image of its own, held while its view goes in, rendered once,
// read and released (the map manager is idle before and after).
template <mpm_page_id kPage> FreshRender render_fresh_page(const PageView &v) {
    FreshRender out;
    until(mpm_main_idle);
    const std::uint32_t first = mpm_render_count(kPage);
    gfx_buf image{};
    image.width = v.width;
    image.height = v.height;
    image.bpp = 16;
    gfx_buf_create(&image);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &image, 0, 0);
    const mpm_attach_req req{kPage, 0};
    mpm_page_attach(&req, nullptr, static_cast<std::uint16_t>(v.width),
                    static_cast<std::uint16_t>(v.height));
    mpm_redraw_page(2, kPage);
    mpm_attach_rec rec{};
    mpm_get(MPM_GET_CURSOR_BITMAP, kPage, &rec.cursor_bitmap);
    rec.view = {0, 0, v.width, v.height};
    rec.target = &ctx;
    mpm_set(MPM_SET_ATTACH, kPage, &rec);
    std::uint8_t orientation = v.orientation;
    mpm_set(MPM_SET_ORIENTATION, kPage, &orientation);
    mpm_view_snap s = v.snap;
    if (s.route.fixed != 0)
        mpm_set(MPM_SET_ROUTE, kPage, &s.route);
    gfx_point offset = v.vehicle_offset;
    mpm_set(MPM_SET_VEHICLE_OFFSET, kPage, &offset);
    mpm_insets insets = v.insets;
    mpm_set(MPM_SET_INSETS, kPage, &insets);
    gfx_rect whole{0, 0, v.width, v.height};
    mpm_set(MPM_SET_VIEW_RECT, kPage, &whole);
    mpm_set(MPM_SET_FOLLOW, kPage, nullptr);
    if (s.following == 0) {
        mpm_cursor_mode_rec mode{s.cursor_bitmap, {}};
        mpm_set(MPM_SET_CURSOR_MODE, kPage, &mode);
        mpm_set(MPM_SET_WPT_VIEW, kPage, &s.wpt_view);
        mpm_set(MPM_SET_ZOOM, kPage, &s.zoom);
        // Centred as a map field centres: a full redraw around the view's middle.
        mpm_centre_rec centre{1, 1, 0, 0, s.centre};
        mpm_set(MPM_SET_CENTRE, kPage, &centre);
    }
    if (s.cursor.kind != 0 || s.cursor.wpt != MPM_NO_IDX)
        mpm_set(MPM_SET_CURSOR_ITEM, kPage, &s.cursor);
    // The map field's redraw after its view went in.
    mpm_set(MPM_SET_POS_UPDATE, kPage, &whole);
    mpm_redraw_page(0, kPage);
    until([] {
        const mpm_page *p = mpm_slot_page(mpm_get_page(kPage));
        return mpm_main_idle() && p->state != MPM_QUEUED && p->state != MPM_RENDERING;
    });
    out.passes = mpm_render_count(kPage) - first;
    out.ns = out.passes == 0 ? 0 : mpm_render_pass_ns(kPage, first + 1);
    // The view placed on the fresh image as the map field places it when the render is done.
    mpm_set(MPM_SET_POS_UPDATE, kPage, &whole);
    out.drawn = page_view<kPage>();
    mpm_page_release(kPage, 1);
    until(mpm_main_idle);
    gfx_buf_destroy(&image, nullptr);
    return out;
}

} // namespace
