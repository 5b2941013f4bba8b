// Line handling of the text fields: cutting a text to a number of lines, wrapping it into a
// width with two balanced lines, and the link markup of hyperlink fields. Texts come from
// translations and maps: any bytes are accepted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text cut before its max_lines-th LF; kept whole when that LF is its first character or
// when max_lines is 0.
std::string cdp_text_cut_lines(const char *text, std::uint32_t max_lines);

struct cdp_wrapped_text {
    std::string text;    // lines separated by LF, at most max_lines
    std::uint32_t style; // the style drawn with (one size smaller when shrunk to fit)
    bool fitted;         // the wrapping kept every word
};

// Wraps a text into `width` pixels in the style's program font (variant as in the fields): into
// max_lines + 1 lines, or with CDP_STYLE_SHRINK into max_lines lines and, when that does not fit,
// one font size smaller into max_lines + 2; then cut to max_lines. Two lines that fitted are
// balanced. No program font for the style is a fatal assertion.
cdp_wrapped_text cdp_wrap_text(const char *text, std::int32_t width, std::uint32_t max_lines,
                               std::uint32_t style, std::uint8_t variant);

// Evens out two lines by moving words across the break while the width difference shrinks.
// A hyphenated break stays ("-" at the end of the first line and no digit after it).
std::string cdp_balance_lines(const std::string &first, const std::string &second,
                              std::uint32_t style, std::uint8_t variant);

// One piece of a text with link markup ("<A" number ">" text "</A>").
struct cdp_link_segment {
    std::string text;
    std::uint32_t command; // 0 for plain text
};

// Splits the markup into segments and the display text (the segments' texts joined). Markup
// that is not well formed (no ">", no "</A>", no command number) gives the whole source as
// plain text with one line in the error log; answers false then.
bool cdp_link_parse(const char *source, std::vector<cdp_link_segment> &segments,
                    std::string &display);
