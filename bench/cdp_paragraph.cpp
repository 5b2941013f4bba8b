// Speed of the fields a screen opens or turns with: the paragraph field wrapping a 10 kB
// description at the screen's width, and a sky view of twelve satellites redrawn. Goal: under
// 4 ms each.

#include "CDP/CDP_ParagraphTextField.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_SkyViewField.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "support/device/device.h"
#include "support/receiver/fix_standin.h"

#include "ce/files.h"
#include "gwe/window.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace {

// Each benchmark builds its own Engine, which starts the services the fields draw with and opens a
// visible window as their parent. The field then lives in an inner block, so it is destroyed
// before the window and the services go. Input is prepared ahead of the timed loop, which repeats
// a single call on the same field.
struct Engine {
    Engine() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
        fnt_init();
        txt_init();
        cdp_font_table_init();
        nvm_init();
        cdp_settings_mutex_create();
        cdp_settings_load();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"TesselBenchParagraph";
        RegisterClassW(&wc);
        parent = CreateWindowExW(0, u"TesselBenchParagraph", u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                 kScreenWidth, kScreenHeight, nullptr, nullptr, nullptr, nullptr);
    }
    // Takes down the window first, then the services, with tasks and semaphores last. The device
    // member is destroyed only after this body, so it outlasts every call here.
    ~Engine() {
        DestroyWindow(parent);
        cdp_settings_mutex_destroy();
        nvm_term();
        gfx_term();
        tsk_kill_all();
        tsk_sem_term();
    }
    tessel::test::Device device;
    HWND parent = nullptr;
};

// About 10 kB of a found place's description: paragraphs of prose, centred titles and opening
// hours as table lines.
CDP_ParagraphText description() {
    CDP_ParagraphText list;
    std::size_t bytes = 0;
    // The size is tested before each paragraph, so the last one may pass the limit. Five
    // paragraphs (title, three of prose at 352 bytes, table) make 1119 bytes; the loop ends after
    // 44 paragraphs with 10017 bytes.
    for (int i = 0; bytes < 10000; ++i) {
        std::string text;
        std::uint16_t kind = 0;
        if (i % 5 == 0) {
            kind = CDP_PARA_CENTRED;
            text = "Section " + std::to_string(i / 5 + 1);
        } else if (i % 5 == 4) {
            kind = CDP_PARA_TABLE;
            text = "Mon-Fri 08:00-18:00\x03Sat     09:00-13:00\x03Sun     closed";
        } else {
            for (int w = 0; w < 40; ++w)
                text += (w % 7 == 0 ? "harbourside " : "walk ") + std::to_string(w) + " ";
        }
        bytes += text.size();
        list.Add({kind, PLM_String(text.c_str())});
    }
    return list;
}

void BM_ParagraphsOfTenKilobytesAtScreenWidth(benchmark::State &state) {
    Engine engine;
    {
        CDP_ParagraphTextField field(3, 0x0E01);
        field.CreateField({0, 0, kScreenWidth, 200}, CWnd::FromHandle(engine.parent), 1);
        const CDP_ParagraphText list = description();
        for (auto _ : state)
            field.SetParagraphs(list);
        // Read after the loop, so counting the lines costs no measured time.
        state.counters["lines"] = field.GetLines().GetCount();
    }
}
BENCHMARK(BM_ParagraphsOfTenKilobytesAtScreenWidth)->Unit(benchmark::kMicrosecond);

void BM_SkyViewOfTwelveSatellitesRedrawn(benchmark::State &state) {
    Engine engine;
    // Declared after the engine and before the plot, so the fix is there for the plot's whole
    // life.
    tessel::test::FixStandin fix;
    tessel::test::ReceiverFix f;
    f.fix_type = 4;
    f.pos_valid = true;
    f.pos = {0.8, 0.2};
    // Twelve differing entries: the first value runs 1, 4 to 34, the second cycles through 0 to 3,
    // the third climbs from 2500 to 5250.
    for (int i = 0; i < 12; ++i)
        f.sats.push_back({static_cast<std::uint8_t>(i * 3 + 1), static_cast<std::uint8_t>(i % 4),
                          static_cast<std::uint16_t>(2500 + i * 250), 0.5f * static_cast<float>(i),
                          0.12f * static_cast<float>(i)});
    fix.set(f);
    {
        // The GPS information screen's plot of satellites, sun and moon.
        CDP_SkyViewField plot(0x0E01, 6, true);
        plot.CreateField({0, 0, kScreenWidth, kScreenWidth}, CWnd::FromHandle(engine.parent), 1);
        // Set once before the loop, so only drawing is timed.
        plot.SetTime(1136073600);
        for (auto _ : state)
            plot.Draw();
    }
}
BENCHMARK(BM_SkyViewOfTwelveSatellitesRedrawn)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
