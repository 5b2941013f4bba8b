// Text, hyperlink and button fields and the section label: lines split and fitted, alignment,
// effects of the style word, highlighted words, link taps, the button's press, slide and
// release, and the tap-and-hold Copy.

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_SectionLabel.h"
#include "CDP/CDP_TextField.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "field_fixture.h"
#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/files.h"
#include "gwe/clipboard.h"
#include "gwe/gdi.h"
#include "gwe/inject.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using tessel::test::create_window;
using tessel::test::WindowParams;

// Colour numbers for cdp_color_word, which packs the text colour first and the background second.
// The order matters: the button test below expects the same two numbers the other way round while
// the button is pressed.
constexpr std::uint16_t kTextBlack = 1, kTextWhite = 14, kTextLightGrey = 15;
constexpr std::uint16_t kTextOnWhite = cdp_color_word(kTextBlack, kTextWhite);

using fieldtest::crop;
using fieldtest::Engine;
using fieldtest::on_screen;

// Gives each test a white parent window that starts 30 pixels down the screen. Field rectangles
// are relative to that parent, while pictures and pixels are read in screen coordinates, so the
// tests go through on_screen before they crop or read a pixel.
class TextFields : public fieldtest::WhiteParentTest {
protected:
    TextFields() : WhiteParentTest({0, 30, 240, 290}) {}
};

// CR LF counts as one break, but LF CR counts as two and so leaves an empty line between. A break
// at the very end adds no line of its own: "a\rb\r" gives two lines, and a lone "\n" gives one
// empty line rather than two. Null and empty text both give no lines at all.
TEST_F(TextFields, LinesSplitAtEachBreak) {
    const struct Case {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"\n", {""}},
    };
    for (const Case &c : cases) {
        CDP_TextLines lines;
        CDP_Field::SplitLines(c.text, &lines);
        // Copied into a plain vector so that count, order and content are compared in one step,
        // and a failure prints both lists whole.
        std::vector<std::string> got;
        for (std::size_t i = 0; i < lines.GetCount(); ++i)
            got.push_back(lines[i]);
        EXPECT_EQ(got, c.lines) << (c.text ? c.text : "(null)");
    }
}

TEST_F(TextFields, CutToLinesAndPreferredSizes) {
    CDP_TextField f("Main St\nExit 4", 0x203, kTextOnWhite, false);
    // The second argument is the number of lines to keep: with 1, the text is cut at its first
    // break and the break itself goes too.
    f.SetText("Main St\nExit 4", 1, false);
    EXPECT_EQ(f.Text(), "Main St");
    f.SetText("\nExit 4", 1, false);
    EXPECT_EQ(f.Text(), "\nExit 4") << "a text that starts with LF stays whole";
    // Null is refused with an exception here, while SplitLines above takes it as a text without
    // lines.
    EXPECT_THROW(f.SetText(nullptr, 1, false), tsk_exception);

    // Style 0x3 has the font but not the 0x200 bit that the 0x203 above carries, so the longer
    // second line must not widen the field. The border on all sides adds 6 pixels in total to the
    // width and 6 to the height.
    CDP_TextField single("a\r\nbbbbbbbbbb", 0x3, kTextOnWhite, false);
    single.SetBorderStyle(CDP_BORDER_ALL);
    EXPECT_EQ(single.GetPreferredWidth(),
              static_cast<std::uint32_t>(cdp_text_max_line_width("a", 0x3, 1) + 6))
        << "only the first line counts without the multi-line bit";
    EXPECT_EQ(single.GetPreferredHeight(),
              static_cast<std::uint32_t>(cdp_font_line_height(0x3, 1) + 6));
    CDP_TextField empty("", 0x3, kTextOnWhite, false);
    // With no text and no border, the preferred width is just the two side margins: 2 + 1 = 3.
    empty.SetMargins(2, 0, 1, 0);
    EXPECT_EQ(empty.GetPreferredWidth(), 3u);
}

TEST_F(TextFields, AlignmentsInTheBox) {
    // Columns: left, centred, right; rows: top, centred, bottom.
    const std::uint32_t h[3] = {0x00, 0x40, 0x20};
    const std::uint32_t v[3] = {0x080, 0x000, 0x100};
    std::vector<std::unique_ptr<CDP_TextField>> fields;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // Each box is 44 by 30 pixels on a pitch of 46 by 32, which leaves 2 pixels of parent
            // between neighbours. The middle box of the top row, for instance, spans x 48 to 92.
            auto f =
                std::make_unique<CDP_TextField>("Ab", 0x2 | h[col] | v[row], kTextOnWhite, false);
            f->SetBorderStyle(CDP_BORDER_ALL);
            ASSERT_TRUE(f->CreateField({2 + col * 46, 2 + row * 32, 46 + col * 46, 32 + row * 32},
                                       parent(), 100));
            fields.push_back(std::move(f));
        }
    for (auto &f : fields)
        f->UpdateWindow();
    // The picture runs from the top left of the first field to the bottom right of the last, so it
    // takes in all nine. The vector holds the fields until then, because their windows must still
    // exist when the picture is taken.
    RECT all = on_screen(fields.front()->GetSafeHwnd());
    const RECT last = on_screen(fields.back()->GetSafeHwnd());
    all.right = last.right;
    all.bottom = last.bottom;
    EXPECT_GOLDEN("cdp_text_alignment", crop(all));
}

TEST_F(TextFields, FiveLinesInRoomForTwoDrawThreeFromTheTop) {
    const int line = cdp_font_line_height(0x203, 1);
    // The box is 6 pixels for the border plus two and a half lines high, so the third line can
    // show only in part. The style asks for bottom alignment, which makes the golden picture tell
    // whether text that overflows still starts at the top.
    CDP_TextField many("one\ntwo\nthree\nfour\nfive", 0x203 | CDP_STYLE_BOTTOM, kTextOnWhite,
                       false);
    many.SetBorderStyle(CDP_BORDER_ALL);
    ASSERT_TRUE(many.CreateField({4, 4, 84, 4 + 2 * line + 6 + line / 2}, parent(), 101));
    // The opposite case beside it: two lines in room for five, with no vertical alignment bit set.
    CDP_TextField few("one\ntwo", 0x203, kTextOnWhite, false);
    few.SetBorderStyle(CDP_BORDER_ALL);
    ASSERT_TRUE(few.CreateField({90, 4, 170, 4 + 5 * line + 6}, parent(), 102));
    parent()->UpdateWindow();
    many.UpdateWindow();
    few.UpdateWindow();
    // Both fields start at the same height and the right one is taller, so left and top come from
    // the first, right and bottom from the second.
    RECT r = on_screen(many.GetSafeHwnd());
    r.right = on_screen(few.GetSafeHwnd()).right;
    r.bottom = on_screen(few.GetSafeHwnd()).bottom;
    EXPECT_GOLDEN("cdp_text_five_in_two", crop(r));
}

TEST_F(TextFields, OutlineAndSystemFontEffects) {
    // One row per effect, each with a text that names the look to expect in the picture. The last
    // row sets 0x4000 together with the underline bit, and its text says that the line must then
    // be gone.
    struct Case {
        const char *text;
        std::uint32_t style;
        std::uint16_t colours;
    } cases[] = {
        {"Outline", 0x4 | CDP_STYLE_OUTLINE, cdp_color_word(kTextWhite, kTextLightGrey)},
        {"System", 0x2 | CDP_STYLE_SYSFONT, kTextOnWhite},
        {"Bold", 0x2 | CDP_STYLE_SYSFONT | CDP_STYLE_BOLD, kTextOnWhite},
        {"Underlined", 0x2 | CDP_STYLE_SYSFONT | CDP_STYLE_UNDERLINE, kTextOnWhite},
        {"Not underlined", 0x2 | CDP_STYLE_SYSFONT | CDP_STYLE_UNDERLINE | 0x4000, kTextOnWhite},
    };
    std::vector<std::unique_ptr<CDP_TextField>> fields;
    int y = 2;
    for (const Case &c : cases) {
        auto f = std::make_unique<CDP_TextField>(c.text, c.style, c.colours, false);
        // Set on every field, though only the first row has the outline bit. White letters on
        // light grey are hard to tell apart, so the black outline shows clearly in the picture.
        f->SetOutlineColor(0x00000000);
        ASSERT_TRUE(f->CreateField({2, y, 102, y + 22}, parent(), 103));
        f->UpdateWindow();
        // The step equals the field height, so the rows touch and one crop from the first to the
        // last has no gaps.
        y += 22;
        fields.push_back(std::move(f));
    }
    RECT r = on_screen(fields.front()->GetSafeHwnd());
    r.bottom = on_screen(fields.back()->GetSafeHwnd()).bottom;
    EXPECT_GOLDEN("cdp_text_effects", crop(r));
}

TEST_F(TextFields, HighlightedWordsFollowTheLineAlignment) {
    // The same line left-aligned and right-aligned: the red word sits on its own letters both
    // times, so each field's highlighted pixels are the other's moved by the alignment.
    const auto red_columns = [&](std::uint32_t align) {
        // The highlight is given in capitals and the text has "Oak", so a match here also shows
        // that case is ignored.
        CDP_TextField f("Oak Oakland", 0x3 | align, kTextOnWhite, false);
        f.SetHighlight(CString(u"OAK"), 0x000000FF);
        EXPECT_TRUE(f.CreateField({0, 0, 150, 20}, parent(), 104));
        f.UpdateWindow();
        const RECT r = on_screen(f.GetSafeHwnd());
        std::vector<int> cols;
        // The highlight is a 32-bit colour with red in the low byte, while the screen holds 16-bit
        // pixels. It is converted first because the loop below looks for exact equality.
        const std::uint16_t red = static_cast<std::uint16_t>(gfx_color_cnvt(0x000000FF, 32, 16));
        for (int x = 0; x < 150; ++x)
            for (int yy = 0; yy < 20; ++yy)
                if (gwe::screen_pixel(r.left + x, r.top + yy) == red) {
                    // A column is listed once however many red pixels it has, so the result is a
                    // rising list of x positions that can be compared item by item.
                    cols.push_back(x);
                    break;
                }
        return cols;
    };
    const std::vector<int> left = red_columns(0), right = red_columns(CDP_STYLE_RIGHT);
    ASSERT_FALSE(left.empty()) << "\"Oak\" and \"Oak\" of \"Oakland\" are marked in any case";
    ASSERT_EQ(left.size(), right.size());
    const int width = cdp_text_width_style("Oak Oakland", 0x3, 1);
    // The line starts at 0 when left-aligned and ends at the right edge when right-aligned.
    const int shift = right.front() - left.front();
    EXPECT_GT(shift, 150 - width - 4);
    EXPECT_LT(shift, 150 - width + 4);
    for (std::size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(right[i] - left[i], shift);
    // "Oak" is found at 0 and at 4; the word "Oakland" is not all red.
    EXPECT_LT(left.back(), cdp_text_width_style("Oak Oak", 0x3, 1) + 1);
}

TEST_F(TextFields, WrappedTextsBalance) {
    CDP_TextField f("", 0x3, kTextOnWhite, false);
    const char *text = "Turn left onto Main St";
    // Just wide enough for all but the last word, so filling the first line as far as it goes
    // would leave "St" alone on the second.
    const int width = cdp_text_width_style("Turn left onto Main", 0x3, 1) + 2;
    f.SetWrappedText(text, width, 2);
    const std::size_t lf = f.Text().find('\n');
    // This has to stop the test. Without a break, lf + 1 would wrap round to 0, both pieces would
    // be the whole text, and the width comparison below would pass with a difference of 0.
    ASSERT_NE(lf, std::string::npos);
    const int w1 = cdp_text_width_style(f.Text().substr(0, lf).c_str(), 0x3, 1);
    const int w2 = cdp_text_width_style(f.Text().substr(lf + 1).c_str(), 0x3, 1);
    EXPECT_LT(std::abs(w1 - w2), cdp_text_width_style("Turn left", 0x3, 1))
        << "the short second line got words moved down: " << f.Text();
    f.SetWrappedText("Main St", width, 2);
    EXPECT_EQ(f.Text(), "Main St") << "a text that fits on one line is not balanced";
    EXPECT_THROW(f.SetWrappedText(nullptr, width, 2), tsk_exception);
}

TEST_F(TextFields, LinkTaps) {
    // The number inside the tag is the command to post when the link is tapped. The markup splits
    // into three segments: the text before the link, the link, and the text after it.
    CDP_HyperlinkField link("Go <A 32801>Home</A> now", 0x3, kTextOnWhite,
                            cdp_color_word(12, kTextWhite));
    ASSERT_TRUE(link.CreateField({10, 10, 200, 30}, parent(), 105));
    link.UpdateWindow();
    EXPECT_STREQ(link.GetValueText(), "Go Home now");
    ASSERT_EQ(link.Segments().size(), 3u);
    const RECT home = link.Segments()[1].box;
    const RECT plain = link.Segments()[2].box;
    const int y = (home.top + home.bottom) / 2;
    // The segment boxes are in the field's own coordinates, as mouse messages expect, so the
    // points can be sent without conversion.
    const POINT on_link{(home.left + home.right) / 2, y},
        on_plain{(plain.left + plain.right) / 2, y};
    // A command is posted only if both the press and the release fall on the link; either one
    // alone is not enough.
    const struct Case {
        const char *name;
        POINT down, up;
        bool posts;
    } cases[] = {
        {"pressed and released on the link", on_link, on_link, true},
        {"pressed on the link, released on plain text", on_link, on_plain, false},
        {"pressed on plain text, released on the link", on_plain, on_link, false},
        {"pressed and released on plain text", on_plain, on_plain, false},
    };
    for (const Case &c : cases) {
        // Called for its side effect: it takes out commands left from earlier, so that the count
        // below belongs to this case alone.
        posted(WM_COMMAND);
        link.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.down.x, c.down.y));
        link.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.up.x, c.up.y));
        const std::vector<MSG> sent = posted(WM_COMMAND);
        ASSERT_EQ(sent.size(), c.posts ? 1u : 0u) << c.name;
        if (c.posts) {
            EXPECT_EQ(sent[0].wParam, 32801u) << c.name;
        }
    }
    // Centred: the boxes as drawn move by the shift; a tap on the drawn link still hits it.
    link.SetStyle(0x3 | CDP_STYLE_CENTRE);
    link.UpdateWindow();
    const RECT moved = link.Segments()[1].box;
    const int total = link.Segments()[2].box.right - link.Segments()[0].box.left;
    // The stored boxes stay as if left-aligned, so the test adds the shift itself. The field is
    // 190 pixels wide (10 to 200); segments totalling 70 pixels would be drawn 60 further right.
    // The tap lands one pixel inside the drawn link.
    const int shift = (190 - total) / 2;
    posted(WM_COMMAND);
    link.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(moved.left + shift + 1, y));
    link.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(moved.left + shift + 1, y));
    EXPECT_EQ(posted(WM_COMMAND).size(), 1u);
    // Malformed markup is plain text.
    link.SetText("Go <A 12>Home");
    EXPECT_STREQ(link.GetValueText(), "Go <A 12>Home");
    EXPECT_EQ(link.Segments().size(), 1u);
}

TEST_F(TextFields, ButtonPressSlideAndRelease) {
    CDP_ButtonField button("OK", 0x3 | CDP_STYLE_CENTRE, kTextOnWhite);
    ASSERT_TRUE(button.CreateField({10, 10, 70, 40}, parent(), 77));
    EXPECT_EQ(button.GetBorderStyle(), 0x3F);
    // Points are relative to the button, which is 60 by 30 pixels: (30, 15) is its middle, and x =
    // 200 is well past its right edge.
    const LPARAM inside = MAKELPARAM(30, 15), outside = MAKELPARAM(200, 15);
    // The second move outside checks that repeating a move changes nothing, and the move back
    // inside checks that the button looks pressed again while the stylus is still down.
    const struct Step {
        UINT msg;
        LPARAM at;
        bool pressed; // the inverted look after the step
    } press_slide_release[] = {
        {WM_LBUTTONDOWN, inside, true}, {WM_MOUSEMOVE, outside, false},
        {WM_MOUSEMOVE, outside, false}, {WM_MOUSEMOVE, inside, true},
        {WM_LBUTTONUP, inside, false},
    };
    // The command depends on both ends of the gesture: the press must start inside and the release
    // must end inside, whatever happens between. The first case copies its steps by pointer range,
    // so the 5 there must follow the length of press_slide_release.
    const struct Case {
        const char *name;
        std::vector<Step> steps;
        bool posts;
    } cases[] = {
        {"press, slide out and back, release inside",
         {press_slide_release, press_slide_release + 5},
         true},
        {"press and release outside",
         {{WM_LBUTTONDOWN, inside, true},
          {WM_MOUSEMOVE, outside, false},
          {WM_LBUTTONUP, outside, false}},
         false},
        {"press outside: nothing",
         {{WM_LBUTTONDOWN, outside, false}, {WM_LBUTTONUP, inside, false}},
         false},
    };
    for (const Case &c : cases) {
        posted(WM_COMMAND);
        for (const Step &s : c.steps) {
            // The button flag is dropped from the release message, since the button is no longer
            // down by then.
            button.SendMessage(s.msg, s.msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, s.at);
            EXPECT_EQ(button.IsPressed(), s.pressed) << c.name;
            // The inverted look is the same colour pair swapped, and it must be back to normal
            // after the release in every case.
            EXPECT_EQ(button.GetColorWord(),
                      s.pressed ? cdp_color_word(kTextWhite, kTextBlack) : kTextOnWhite)
                << c.name;
        }
        const std::vector<MSG> sent = posted(WM_COMMAND);
        ASSERT_EQ(sent.size(), c.posts ? 1u : 0u) << c.name;
        if (c.posts) {
            // The command carries the control's number, 77 from CreateField, and the button's
            // window, so the parent can tell who sent it.
            EXPECT_EQ(sent[0].wParam, 77u);
            EXPECT_EQ(reinterpret_cast<HWND>(sent[0].lParam), button.GetSafeHwnd());
        }
    }
}

TEST_F(TextFields, SectionLabelDrawsItsTextAndALine) {
    CDP_SectionLabel label(0x00000000, 0x00FF0000, 0x00FFFFFF);
    ASSERT_TRUE(label.Create(CDP_SECTION_LABEL_CLASS, u"Date", WS_CHILD | WS_VISIBLE,
                             RECT{10, 10, 110, 40}, parent(), 106));
    label.UpdateWindow();
    const RECT r = on_screen(label.GetSafeHwnd());
    // Some text pixel near the top left, and the line across at the text's height.
    bool text = false;
    for (int y = 0; y < 12 && !text; ++y)
        for (int x = 0; x < 30 && !text; ++x)
            text = gwe::screen_pixel(r.left + x, r.top + y) == 0;
    EXPECT_TRUE(text);
    int line_row = -1;
    // Column 90 lies near the right end of the 100-pixel label, clear of the short text, so the
    // first blue pixel going down is the line. 0x001F is full blue in the screen's 16-bit format,
    // matching the 0x00FF0000 given above. If none is found, line_row stays -1 and the check
    // fails.
    for (int y = 0; y < 30 && line_row < 0; ++y)
        if (gwe::screen_pixel(r.left + 90, r.top + y) == 0x001F)
            line_row = y;
    EXPECT_GT(line_row, 8);
}

// Copy, through the tap-and-hold menu, on the user-interface harness.
TEST(TextFieldCopy, TapAndHoldCopiesTheText) {
    tessel::test::Ui ui;
    std::unique_ptr<Engine> engine;
    HWND parent = nullptr;
    std::unique_ptr<CDP_TextField> field;
    // A window belongs to the thread that creates it, so the engine, the parent and the field are
    // made through ui.call and are taken down through it at the end.
    ui.call([&] {
        engine = std::make_unique<Engine>();
        WindowParams p;
        p.rect = {0, 30, 240, 290};
        p.white = true;
        parent = create_window(p);
        // The field's text is single-byte, with 0xFC for the u with two dots, while the clipboard
        // is read as UTF-16. The expected value below therefore also checks the conversion.
        field = std::make_unique<CDP_TextField>("Z\xFCrich Hbf", 0x3, kTextOnWhite, true);
        field->CreateField({20, 20, 200, 40}, CWnd::FromHandle(parent), 107);
    });
    const RECT r = on_screen(field->GetSafeHwnd());
    // The press is settled before time moves on, so the hold is counted from a press the field has
    // already seen. The stylus lifts before the tap on the menu, which goes 10 pixels right of the
    // held point and 8 below it.
    const auto hold_and_copy = [&] {
        gwe::inject::stylus_down(r.left + 10, r.top + 10);
        ui.settle();
        ui.advance(600);
        gwe::inject::stylus_up(r.left + 10, r.top + 10);
        ui.settle();
        // The menu opened at the point with its one item, "Copy", under it.
        ui.tap(r.left + 20, r.top + 18);
    };
    hold_and_copy();
    EXPECT_EQ(gwe::clipboard_text(), u"Zürich Hbf");

    // A clipboard held by another window: Copy does nothing.
    ui.call([&] {
        // The new text makes the check meaningful: had Copy gone through, the clipboard would now
        // read "Bern" instead of the earlier text.
        field->SetText("Bern", 1, true);
        ASSERT_TRUE(OpenClipboard(parent));
    });
    hold_and_copy();
    ui.call([&] { CloseClipboard(); });
    EXPECT_EQ(gwe::clipboard_text(), u"Zürich Hbf");

    // A plain tap still reaches OnTap and leaves the clipboard alone.
    ui.tap(r.left + 10, r.top + 10);
    EXPECT_EQ(gwe::clipboard_text(), u"Zürich Hbf");
    // Taken down in the reverse order of creation: the field before its parent window, and the
    // engine last, once no field is left to use it.
    ui.call([&] {
        field.reset();
        DestroyWindow(parent);
        engine.reset();
    });
}

} // namespace
