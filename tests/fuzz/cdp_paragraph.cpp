// Fuzz target: paragraph texts of any bytes (control bytes, hidden spans without their end,
// words wider than the field, empty paragraphs) go through the paragraph field's wrapping and
// scroll ranges at several widths without a crash or a read past their end.

#include "CDP/CDP_ParagraphTextField.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "support/device/device.h"
#include "support/ui/window.h"

#include "ce/files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct State {
    tessel::test::Device device;
    HWND parent = nullptr;
    std::unique_ptr<CDP_ParagraphTextField> field;

    State() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
        fnt_init();
        txt_init();
        cdp_font_table_init();
        // A hidden parent: the field lays out and sets its scroll ranges as on the screen, and
        // the window layer leaves out painting frames and scroll bars pixel by pixel at each
        // resize, which cost most of a run.
        tessel::test::WindowParams p;
        p.style = WS_POPUP;
        p.white = true;
        parent = tessel::test::create_window(p);
        field = std::make_unique<CDP_ParagraphTextField>(3, 0x0E01);
        field->CreateField({0, 0, 240, 120}, CWnd::FromHandle(parent), 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static State *state = new State;
    if (size < 1)
        return 0;
    // Paragraphs: a kind byte, then the text up to the next NUL.
    CDP_ParagraphText list;
    std::size_t at = 1;
    while (at < size) {
        const std::uint16_t kind = data[at++] & 7;
        std::size_t end = at;
        while (end < size && data[end] != 0)
            ++end;
        // An exact-size copy, so that any read past the NUL is seen.
        std::vector<char> text(data + at, data + end);
        text.push_back('\0');
        list.Add({kind, PLM_String(text.data())});
        at = end + 1;
    }
    CDP_ParagraphTextField &field = *state->field;
    // The paragraphs go in once, at the first width (the field holds none from the run before);
    // each later size wraps them again, as a resize on the screen does. Setting them again after
    // each resize would wrap them twice at every width.
    bool set = false;
    for (const int width : {static_cast<int>(data[0]), 40, 240}) {
        const RECT r{0, 0, width, 60 + data[0] % 100};
        field.SetRect(&r);
        if (!set)
            field.SetParagraphs(list);
        set = true;
        if (field.GetLines().GetCount() < list.GetCount())
            __builtin_trap(); // every paragraph ends with its empty line at least
        CString copy;
        field.GetText(&copy);
    }
    // The field lets go of this input's lines: a run that ends holding no more memory than it
    // began with lets the fuzzer skip its leak scan of the whole heap.
    field.SetParagraphs(CDP_ParagraphText{});
    return 0;
}
