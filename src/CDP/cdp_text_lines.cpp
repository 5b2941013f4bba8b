// Cutting, wrapping and balancing of field texts, and the link markup.

#include "CDP/cdp_text_lines.h"

#include "CDP/cdp_utl_text.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "UTL/utl_str.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Fits field texts into a number of lines and splits link markup into segments. Wrapping runs
// first, then the cut to the permitted lines, and a result of exactly two lines is evened out
// last. The style may change on the way, so the one in the result is the one the text was measured
// with. Link parsing is independent of this and either accepts the whole markup or shows it all as
// plain text.
constexpr char kTextLinesFile[] = "CDP/CDP_TextField";

int width_of(const std::string &line, std::uint32_t style, std::uint8_t variant) {
    return cdp_text_max_line_width(line.c_str(), style, variant);
}

// Removes only the blanks at the break between the lines; those at the outer ends stay.
void trim_pair(std::string &first, std::string &second) {
    while (!first.empty() && first.back() == ' ')
        first.pop_back();
    std::size_t lead = 0;
    while (lead < second.size() && second[lead] == ' ')
        ++lead;
    second.erase(0, lead);
}

} // namespace

// A limit of 0 means no limit. With 2, "a\nb\nc" is cut at its second line feed to "a\nb"; a text
// with fewer line feeds than the limit comes back unchanged.
std::string cdp_text_cut_lines(const char *text, std::uint32_t max_lines) {
    if (!text)
        tsk_assert_fail(kTextLinesFile, __LINE__);
    std::string out = text;
    if (max_lines == 0)
        return out;
    std::size_t at = std::string::npos, from = 0;
    for (std::uint32_t n = 0; n < max_lines; ++n) {
        at = out.find('\n', from);
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
    if (at > 0)
        out.resize(at);
    return out;
}

// Moves one word at a time from the wider line to the narrower and keeps the best split so far.
// Counting one unit per character, "aaa bbb ccc" and "dd" differ by 9; moving "ccc" leaves 1,
// moving "bbb" would give 7, so the result is "aaa bbb" and "ccc dd".
std::string cdp_balance_lines(const std::string &first, const std::string &second,
                              std::uint32_t style, std::uint8_t variant) {
    std::string a = first, b = second;
    std::string best_a = a, best_b = b;
    int best_diff = -1;
    for (;;) {
        trim_pair(a, b);
        const int wa = width_of(a, style, variant), wb = width_of(b, style, variant);
        const int diff = std::abs(wa - wb);
        // Each round must shrink the difference, which also ends the loop when a word would only
        // go back and forth. The -1 lets the first round through.
        if (best_diff >= 0 && diff >= best_diff)
            break;
        best_a = a;
        best_b = b;
        best_diff = diff;
        if (wa > wb) {
            const std::size_t blank = a.rfind(' ');
            const std::size_t start = blank == std::string::npos ? 0 : blank + 1;
            const std::string word = a.substr(start);
            a.erase(start);
            // A word ending in a hyphen is joined without a blank, so "well-" before "known"
            // becomes "well-known".
            b = word + (!word.empty() && word.back() == '-' ? "" : " ") + b;
        } else if (wb > wa) {
            const std::size_t blank = b.find(' ');
            const std::string word = b.substr(0, blank);
            b.erase(0, blank == std::string::npos ? b.size() : blank + 1);
            a += ' ';
            a += word;
        } else {
            break;
        }
        // A line that has lost its last word is not accepted; the split saved before the move
        // stands.
        if (a.empty() || b.empty())
            break;
    }
    return best_a + '\n' + best_b;
}

cdp_wrapped_text cdp_wrap_text(const char *text, std::int32_t width, std::uint32_t max_lines,
                               std::uint32_t style, std::uint8_t variant) {
    if (!text)
        tsk_assert_fail(kTextLinesFile, __LINE__);
    // Room for two extra bytes at each of the max_lines + 1 breaks of the longest wrap requested
    // below, and for the final zero: 10 characters and 2 lines give 17.
    const std::size_t size = std::strlen(text) + 2 * (static_cast<std::size_t>(max_lines) + 1) + 1;
    std::vector<char> buffer(size);
    auto wrap = [&](std::uint32_t st, std::uint32_t lines) {
        const fnt_rec *font = cdp_font_style_text(st, variant);
        if (!font)
            tsk_assert_fail(kTextLinesFile, __LINE__);
        return utl_str_wrap(text, nullptr, font, cdp_style_text_align(st), width, lines,
                            buffer.data(), buffer.size());
    };
    int lines = 0;
    if (!(style & CDP_STYLE_SHRINK)) {
        lines = wrap(style, max_lines + 1);
    } else {
        // A shrinking style first tries the exact number of lines. If that fails it drops one
        // size, unless already at the smallest, and wraps again with spare lines that the cut
        // below removes.
        lines = wrap(style, max_lines);
        if (lines < 0) {
            if ((style & CDP_STYLE_SIZE) > 0)
                style = cdp_style_add_size(style, -1);
            lines = wrap(style, max_lines + 2);
        }
    }
    cdp_wrapped_text out{cdp_text_cut_lines(buffer.data(), max_lines), style, lines >= 0};
    const std::size_t lf = out.text.find('\n');
    if (out.fitted && lf != std::string::npos && lf > 0 &&
        out.text.find('\n', lf + 1) == std::string::npos) {
        const std::string first = out.text.substr(0, lf), second = out.text.substr(lf + 1);
        // A hyphen at the break may belong to a divided word, so such a pair is left alone. Before
        // a digit, as in "I-" and "95", balancing is still allowed.
        const bool hyphenated =
            first.back() == '-' &&
            !(!second.empty() && std::isdigit(static_cast<unsigned char>(second[0])));
        if (!hyphenated)
            out.text = cdp_balance_lines(first, second, style, variant);
    }
    return out;
}

// "See <A 12>map</A> now" gives "See " with 0, "map" with 12 and " now" with 0, and the display
// text "See map now". A null source gives no segments and true.
bool cdp_link_parse(const char *source, std::vector<cdp_link_segment> &segments,
                    std::string &display) {
    segments.clear();
    display.clear();
    const std::string work = source ? source : "";
    std::vector<cdp_link_segment> parsed;
    std::size_t pos = 0;
    bool ok = true;
    while (ok) {
        const std::size_t a = work.find("<A", pos);
        if (a == std::string::npos)
            break;
        const std::size_t b = work.find('>', a);
        const std::size_t c = b == std::string::npos ? b : work.find("</A>", b);
        if (c == std::string::npos) {
            ok = false;
            break;
        }
        // The command: decimal, leading blanks allowed, nothing else before ">".
        std::size_t d = a + 2;
        while (d < b && work[d] == ' ')
            ++d;
        std::uint64_t command = 0;
        const std::size_t digits = d;
        // The bound is checked before each multiplication, so the 64-bit number cannot overflow
        // however many digits follow; 4294967296 ends the loop and is refused below.
        while (d < b && std::isdigit(static_cast<unsigned char>(work[d])) && command <= 0xFFFFFFFFu)
            command = command * 10 + static_cast<unsigned>(work[d++] - '0');
        if (d == digits || d != b || command > 0xFFFFFFFFu) {
            ok = false;
            break;
        }
        if (a > pos)
            parsed.push_back({work.substr(pos, a - pos), 0});
        parsed.push_back({work.substr(b + 1, c - b - 1), static_cast<std::uint32_t>(command)});
        pos = c + 4;
    }
    if (!ok) {
        err_log("Link markup not understood, shown as text: %.60s", work.c_str());
        // Segments already parsed are dropped, so a faulty link shows the entire source, tags
        // included, with command 0.
        parsed.assign(1, {work, 0});
    } else if (pos < work.size()) {
        parsed.push_back({work.substr(pos), 0});
    }
    for (const cdp_link_segment &s : parsed)
        display += s.text;
    segments = std::move(parsed);
    return ok;
}
