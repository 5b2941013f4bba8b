// The paragraph text field: control bytes, wrapping by kind, scroll ranges and re-wrapping when
// the bars change the width, scrolling, Copy, and the four kinds drawn.

#include "CDP/CDP_ParagraphTextField.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "field_fixture.h"

#include "gwe/dialog.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using fieldtest::crop;
using fieldtest::on_screen;

constexpr std::uint16_t kOnWhite = 0x0E01;
// Used both to create the field and to look up the font for measuring, so the expected widths and
// heights come from the same font as the field's.
constexpr std::uint32_t kStyle = 3;

using Lines = std::vector<std::pair<std::uint16_t, std::string>>;

CDP_ParagraphText paragraphs(const Lines &list) {
    CDP_ParagraphText out;
    for (const auto &[kind, text] : list)
        out.Add({kind, PLM_String(text.c_str())});
    return out;
}

// Reads back the lines after wrapping, not the paragraphs put in; each line carries the kind of
// its paragraph as its id.
Lines lines_of(const CDP_ParagraphTextField &field) {
    Lines out;
    CDP_Paragraph p;
    for (std::uint16_t i = 0; i < field.GetLines().GetCount(); ++i) {
        field.GetLines().Get(i, &p);
        out.emplace_back(p.id, p.text.GetBuffer());
    }
    return out;
}

// cbSize must be set before the call, or GetScrollInfo fails. The structure starts zeroed, so the
// fields read 0 if nothing is filled in.
SCROLLINFO bar(HWND w, int which) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ::GetScrollInfo(w, which, &si);
    return si;
}

// Windows sets WS_VSCROLL and WS_HSCROLL in the style while the bar is shown, so the bit tells
// whether a bar is there.
bool has_style(HWND w, DWORD bit) {
    return (static_cast<DWORD>(::GetWindowLongW(w, GWL_STYLE)) & bit) != 0;
}

int line_height() {
    return fnt_cell_height(cdp_font_style_text(kStyle, 1));
}

class ParagraphField : public fieldtest::WhiteParentTest {
protected:
    ParagraphField() : WhiteParentTest({0, 30, 240, 290}) {}

    // The reference is valid until the next call of make, which replaces the field.
    CDP_ParagraphTextField &make(int width, int height) {
        field_ = std::make_unique<CDP_ParagraphTextField>(kStyle, kOnWhite);
        EXPECT_TRUE(field_->CreateField({0, 0, width, height}, parent(), 1));
        return *field_;
    }
    HWND hwnd() const { return field_->GetSafeHwnd(); }

    std::unique_ptr<CDP_ParagraphTextField> field_;
};

TEST(ParagraphControls, HiddenSpansBreaksAndRemovedBytes) {
    // Byte 1 hides everything up to byte 2, which itself stays in the text; with no byte 2 the
    // rest is hidden. Byte 3 becomes a line break, and the carriage return and byte 4 are dropped.
    // Two literals are joined where byte 4 meets "four", because the hex escape would otherwise
    // take in the f.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"text\x01hidden\x02more", "text\x02more"},
        {"a\x01x\x02 b\x01y\x02 c", "a\x02 b\x02 c"},
        {"before\x01never closed", "before"},
        {"one\x03two", "one\ntwo"},
        {"cr\r\nand\x04"
         "four",
         "cr\nandfour"},
        {"\x01\x01\x02", "\x02"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(CDP_ParagraphTextField::ApplyControls(c.in).GetBuffer(), c.out) << c.in;
}

TEST_F(ParagraphField, LinesByKindWithAnEmptyLineAfterEachParagraph) {
    CDP_ParagraphTextField &f = make(200, 200);
    f.SetParagraphs(paragraphs({{CDP_PARA_RIGHT, "Right"},
                                {CDP_PARA_TABLE, "a\x03"
                                                 "b"},
                                {0, ""},
                                {CDP_PARA_CENTRED, "x\ny"}}));
    // Each paragraph ends with an empty line of its own kind. The empty paragraph therefore gives
    // two lines: its own and the one that follows it. Byte 3 splits the table and the newline
    // splits the centred text.
    const Lines want{{1, "Right"}, {1, ""}, {4, "a"}, {4, "b"}, {4, ""},
                     {0, ""},      {0, ""}, {2, "x"}, {2, "y"}, {2, ""}};
    EXPECT_EQ(lines_of(f), want);
    EXPECT_EQ(f.GetWrapWidth(), 194u) << "the margins of 3 on each side";
    // No line is wider than the field, so the text width is the field's own; a wide table line
    // raises it, as a later test shows.
    EXPECT_EQ(f.GetTextWidth(), 200u);
}

TEST_F(ParagraphField, LongWordsAndLongTextsWrapInsideTheField) {
    CDP_ParagraphTextField &f = make(100, 200);
    std::string long_text;
    for (int i = 0; i < 400; ++i)
        long_text += "word" + std::to_string(i) + " ";
    // Sixty letters without a space cannot break between words, so this paragraph has to be split
    // inside the word; the long text tests ordinary wrapping.
    f.SetParagraphs(paragraphs({{0, std::string(60, 'W')}, {0, long_text}}));
    const fnt_rec *font = cdp_font_style_text(kStyle, 1);
    // Makes sure that wrapping really took place before the widths are compared.
    ASSERT_GT(f.GetLines().GetCount(), 50);
    // The limit is read after the text is set, so it already allows for the room the vertical bar
    // took.
    for (const auto &[kind, text] : lines_of(f))
        EXPECT_LE(gfx_text_width(nullptr, font, text.c_str(), 2),
                  static_cast<int>(f.GetWrapWidth()))
            << text;
}

TEST_F(ParagraphField, ScrollRangesOnlyWhenTheLinesDoNotFit) {
    const int fit = 5;
    // Five lines fit: four one-line paragraphs and their empty lines would be eight.
    CDP_ParagraphTextField &f = make(200, fit * line_height() + line_height() / 2);
    f.SetParagraphs(paragraphs({{0, "one"}, {0, "two"}}));
    ASSERT_EQ(f.GetLines().GetCount(), 4);
    SCROLLINFO v = bar(hwnd(), SB_VERT);
    // Two paragraphs make four lines, which fit, so both the range and the page are zero and
    // neither bar is shown.
    EXPECT_EQ(v.nMax, 0);
    EXPECT_EQ(v.nPage, 0u);
    EXPECT_FALSE(has_style(hwnd(), WS_VSCROLL));
    EXPECT_FALSE(has_style(hwnd(), WS_HSCROLL));

    f.SetParagraphs(paragraphs({{0, "one"}, {0, "two"}, {CDP_PARA_TABLE, "three"}}));
    ASSERT_EQ(f.GetLines().GetCount(), 6);
    v = bar(hwnd(), SB_VERT);
    // Positions count lines from 0, so six lines give a maximum of 5. With a page of 4 Windows
    // limits the position to 5 - 4 + 1 = 2, which is the end the steps below run into.
    EXPECT_EQ(v.nMax, 5);
    EXPECT_EQ(v.nPage, static_cast<UINT>(fit - 1));
    EXPECT_EQ(v.nPos, 0);
    EXPECT_TRUE(has_style(hwnd(), WS_VSCROLL));
    // The bar took its width: the paragraphs were wrapped again to the narrower client.
    RECT client;
    ::GetClientRect(hwnd(), &client);
    // The bar is 13 wide: 200 - 13 = 187 for the client, and 187 - 6 = 181 to wrap in.
    EXPECT_EQ(client.right, 200 - 13);
    EXPECT_EQ(f.GetWrapWidth(), static_cast<std::uint32_t>(client.right - 6));

    // Scrolling: line, page and the ends, clamped by the bar.
    const struct {
        int code, pos;
    } steps[] = {{SB_LINEDOWN, 1}, {SB_PAGEDOWN, 2}, {SB_LINEUP, 1},     {SB_BOTTOM, 2},
                 {SB_TOP, 0},      {SB_LINEUP, 0},   {SB_THUMBTRACK, 0}, {SB_ENDSCROLL, 0}};
    for (const auto &s : steps) {
        ::SendMessageW(hwnd(), WM_VSCROLL, MAKEWPARAM(s.code, 0), 0);
        EXPECT_EQ(::GetScrollPos(hwnd(), SB_VERT), s.pos) << s.code;
    }
    ::SendMessageW(hwnd(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 1), 0);
    // For the thumb codes the position travels in the high word, here 1.
    EXPECT_EQ(::GetScrollPos(hwnd(), SB_VERT), 1);
}

TEST_F(ParagraphField, AWideTableLineScrollsSidewaysByTwoThirds) {
    CDP_ParagraphTextField &f = make(120, 200);
    const std::string row = "Mon 08:00-12:00 13:00-18:00 Tue 08:00-12:00";
    f.SetParagraphs(paragraphs({{CDP_PARA_TABLE, row}}));
    const fnt_rec *font = cdp_font_style_text(kStyle, 1);
    const int cell = cdp_font_max_char_width(font, 32, 95);
    // The row is measured with a minimum advance of one cell for each character, which is how
    // table columns line up; hence the lower bound of cell times length below.
    const int width = gfx_text_width(nullptr, font, row.c_str(), 2 | gfx_txt_min_advance(cell));
    EXPECT_GE(width, cell * static_cast<int>(row.size()));
    // Table lines are not wrapped, so the text width grows to the line plus a margin of 3 on each
    // side.
    EXPECT_EQ(f.GetTextWidth(), static_cast<std::uint32_t>(width + 6));
    const SCROLLINFO h = bar(hwnd(), SB_HORZ);
    EXPECT_EQ(h.nMax, width + 6);
    // The page is two thirds of the width between the margins: 114 * 2 / 3 = 76.
    EXPECT_EQ(h.nPage, static_cast<UINT>((120 - 6) * 2 / 3));
    EXPECT_TRUE(has_style(hwnd(), WS_HSCROLL));
    ::SendMessageW(hwnd(), WM_HSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    // One step sideways moves by 3. SB_LINEDOWN has the same value as SB_LINERIGHT, so it serves
    // for the horizontal bar.
    EXPECT_EQ(::GetScrollPos(hwnd(), SB_HORZ), 3);
}

TEST_F(ParagraphField, CopyGivesEveryLineWithCrLf) {
    CDP_ParagraphTextField &f = make(200, 100);
    f.SetParagraphs(paragraphs({{0, "First"}, {CDP_PARA_CENTRED, "Second"}}));
    CString text;
    f.GetText(&text);
    // The empty line after each paragraph is copied as well, so two paragraphs give four line
    // ends, the last line having one too.
    EXPECT_EQ(std::u16string(static_cast<LPCTSTR>(text)), u"First\r\n\r\nSecond\r\n\r\n");
}

TEST_F(ParagraphField, TheFourKindsDrawn) {
    CDP_ParagraphTextField &f = make(200, 150);
    f.SetParagraphs(paragraphs({{CDP_PARA_RIGHT, "Right aligned"},
                                {CDP_PARA_CENTRED, "Centred text"},
                                {0, "A left paragraph that is long enough to wrap over lines."},
                                {CDP_PARA_TABLE, "Mo 8-12\x03Tu 9-17"}}));
    // Painting is forced before each crop, because setting the text or scrolling may only mark the
    // window for drawing later.
    UpdateWindow(hwnd());
    EXPECT_GOLDEN("cdp_paragraph_kinds", crop(on_screen(hwnd())));
    // Scrolled down by a line and sideways: the first line is gone.
    ::SendMessageW(hwnd(), WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    UpdateWindow(hwnd());
    EXPECT_GOLDEN("cdp_paragraph_kinds_scrolled", crop(on_screen(hwnd())));
}

} // namespace
