// Cutting texts to lines, wrapping with balanced lines and shrinking, and link markup.

#include "CDP/cdp_text_lines.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "TSK/tsk.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TextLines : public ::testing::Test {
protected:
    void SetUp() override {
        fnt_init();
        cdp_font_table_init();
    }
    tessel::test::Device device;
};

// Splits at line feeds: n of them give n + 1 pieces, so an empty text still gives one empty line.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', from);
        out.push_back(text.substr(from, lf == std::string::npos ? lf : lf - from));
        if (lf == std::string::npos)
            return out;
        from = lf + 1;
    }
}

// Drops blanks and line feeds, which wrapping may change, so equal results mean that no letter was
// lost or moved.
std::string words_of(const std::string &text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n')
            out += c;
    return out;
}

TEST(TextCut, BeforeTheLastAllowedLineFeed) {
    // The cut falls before the line feed whose number is max_lines: with 2, three lines keep the
    // first two. A limit of 0 cuts nothing, a line feed at the very start is not taken as a cut,
    // and a carriage return before the cut stays.
    const struct {
        const char *text;
        std::uint32_t max_lines;
        const char *kept;
    } cases[] = {
        {"one\ntwo", 1, "one"}, {"\ntwo", 1, "\ntwo"},       {"one\ntwo\nthree", 2, "one\ntwo"},
        {"one", 3, "one"},      {"one\ntwo", 0, "one\ntwo"}, {"", 1, ""},
        {"a\r\nb", 1, "a\r"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cdp_text_cut_lines(c.text, c.max_lines), c.kept) << c.text;
}

constexpr std::uint32_t kLinesStyle = 3; // program font, size 3, left

TEST_F(TextLines, ATextThatFitsStaysOnOneLine) {
    const cdp_wrapped_text w = cdp_wrap_text("Short", 200, 2, kLinesStyle, 1);
    EXPECT_EQ(w.text, "Short");
    EXPECT_TRUE(w.fitted);
    EXPECT_EQ(w.style, kLinesStyle);
}

TEST_F(TextLines, TwoWrappedLinesAreBalanced) {
    const char *text = "Turn left onto the long road name ahead now";
    const int full = cdp_text_max_line_width(text, kLinesStyle, 1);
    // Wide enough for all but the last word on the first line.
    const int width = full - cdp_text_max_line_width(" now", kLinesStyle, 1) + 2;
    const cdp_wrapped_text w = cdp_wrap_text(text, width, 2, kLinesStyle, 1);
    ASSERT_TRUE(w.fitted);
    const auto lines = lines_of(w.text);
    ASSERT_EQ(lines.size(), 2u) << w.text;
    EXPECT_EQ(words_of(w.text), words_of(text)) << "every word, in order";
    const int w1 = cdp_text_max_line_width(lines[0].c_str(), kLinesStyle, 1);
    const int w2 = cdp_text_max_line_width(lines[1].c_str(), kLinesStyle, 1);
    EXPECT_LE(std::abs(w1 - w2), full / 4) << w.text;
    EXPECT_LE(w1, width);
}

TEST_F(TextLines, BalancingMovesWordsWhileTheDifferenceShrinks) {
    // Words move in either direction: here "three four" goes down to the second line, in the next
    // call "bb" comes up to the first.
    EXPECT_EQ(cdp_balance_lines("one two three four", "five", kLinesStyle, 1),
              "one two\nthree four five");
    EXPECT_EQ(cdp_balance_lines("a", "bb cc dd", kLinesStyle, 1), "a bb\ncc dd");
    EXPECT_EQ(cdp_balance_lines("solo", "x", kLinesStyle, 1), "solo\nx") << "no line is emptied";
    EXPECT_EQ(cdp_balance_lines("long pre-", "fix", kLinesStyle, 1), "long\npre-fix")
        << "a word ending in - joins without a blank";
}

TEST_F(TextLines, ShrinkToFitTakesTheNextSmallerFont) {
    const char *text = "Recalculating the route to the destination";
    const std::uint32_t style = 5 | CDP_STYLE_SHRINK;
    // At size 4 the text needs about two lines of this width, so it does not fit one line even
    // after shrinking. The size still drops by a single step, from 5 to 4, and the rest of the
    // text is cut off.
    const int width = cdp_text_max_line_width(text, 4, 1) / 2 + 4;
    const cdp_wrapped_text w = cdp_wrap_text(text, width, 1, style, 1);
    EXPECT_EQ(w.style & CDP_STYLE_SIZE, 4u);
    EXPECT_EQ(lines_of(w.text).size(), 1u) << "cut to the field's lines";
    const cdp_wrapped_text fits = cdp_wrap_text("Go", 200, 1, style, 1);
    EXPECT_EQ(fits.style, style);
    const cdp_wrapped_text smallest = cdp_wrap_text(text, 10, 1, CDP_STYLE_SHRINK, 1);
    EXPECT_EQ(smallest.style & CDP_STYLE_SIZE, 0u) << "never below size 0";
    EXPECT_THROW(cdp_wrap_text(nullptr, 10, 1, kLinesStyle, 1), tsk_exception);
}

TEST_F(TextLines, LinkMarkup) {
    struct Seg {
        std::string text;
        std::uint32_t command;
        // Compares an expected row with the parser's own segment type, so the expected segment has
        // to stand on the left.
        bool operator==(const cdp_link_segment &s) const {
            return text == s.text && command == s.command;
        }
    };
    // Command 0 marks plain text. A link needs a number, with blanks allowed before it, and an end
    // tag; otherwise parsing fails and the whole source comes back as one plain segment and as the
    // display text. 99999999999 is among the failures, being above the 32-bit limit of 4294967295.
    const struct {
        const char *source;
        bool ok;
        std::vector<Seg> segments;
        const char *display;
    } cases[] = {
        {"Go <A12>here</A> now", true, {{"Go ", 0}, {"here", 12}, {" now", 0}}, "Go here now"},
        {"<A  7>x</A><A8>y</A>", true, {{"x", 7}, {"y", 8}}, "xy"},
        {"plain", true, {{"plain", 0}}, "plain"},
        {"", true, {}, ""},
        {"a <A>b</A>", false, {{"a <A>b</A>", 0}}, "a <A>b</A>"},
        {"<A1 b", false, {{"<A1 b", 0}}, "<A1 b"},
        {"<A1>b", false, {{"<A1>b", 0}}, "<A1>b"},
        {"<A1x>y</A>", false, {{"<A1x>y</A>", 0}}, "<A1x>y</A>"},
        {"<A99999999999>y</A>", false, {{"<A99999999999>y</A>", 0}}, "<A99999999999>y</A>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<cdp_link_segment> segments;
        std::string display;
        EXPECT_EQ(cdp_link_parse(c.source, segments, display), c.ok);
        // Ends the test here on a wrong count, before the loop could index past the expected
        // segments.
        ASSERT_EQ(segments.size(), c.segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i)
            EXPECT_TRUE(c.segments[i] == segments[i]) << i << ": " << segments[i].text;
        EXPECT_EQ(display, c.display);
    }
}

} // namespace
