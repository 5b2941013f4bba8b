// Word wrapping by the measured width of a text in a program font: lines break at spaces and
// other break characters where the room left in the following lines allows it, and long words
// are hyphenated.

#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "UTL/utl_str.h"

#include <algorithm>
#include <cstring>

namespace {

// Break characters: anything but letters, digits and * # ' ( ) .
bool is_break(char c) {
    // strchr also matches the terminating zero of its set, so a 0 byte does not count as a break.
    return !utl_is_alnum(c) && std::strchr("*#'().", c) == nullptr;
}

// Wraps the text in place in dst_, shifting the rest for each inserted character. len_ must hold
// the length of the zero-terminated text before run is called.
class Wrapper {
public:
    Wrapper(const fnt_rec *font, std::uint32_t style, int width, char *dst, std::size_t size)
        : font_(font), style_(style), width_(width), dst_(dst), size_(size) {}

    int width(std::size_t from, std::size_t n) const {
        return gfx_text_width_n(font_, dst_ + from, n, style_);
    }
    int char_width(char c) const {
        const char text[2] = {c, 0};
        return gfx_text_width_n(font_, text, 1, style_);
    }
    // Inserts a character at `at`; false when the buffer has no room for it.
    bool insert(std::size_t at, char c) {
        // Needs a byte for the character and one for the terminator: with size_ 8, a length of 6
        // still passes and 7 does not.
        if (len_ + 2 > size_)
            return false;
        std::memmove(dst_ + at + 1, dst_ + at, len_ - at + 1);
        dst_[at] = c;
        ++len_;
        return true;
    }

    // Returns the number of lines, or -1 when max_lines or the buffer gives out, with the text
    // then perhaps only partly wrapped.
    int run(unsigned max_lines, int spacing);

    std::size_t len_ = 0;

private:
    const fnt_rec *font_;
    std::uint32_t style_;
    int width_;
    char *dst_;
    std::size_t size_;
};

int Wrapper::run(unsigned max_lines, int s) {
    long newlines = 0;
    for (std::size_t k = 0; k < len_; ++k)
        newlines += dst_[k] == '\n';
    // Spare width over max_lines lines: three lines of 100 and a text of 240 without line feeds
    // leave 60. Line feeds were measured with the text, so their share is added back.
    long slack = static_cast<long>(char_width('\n') + s) * newlines +
                 static_cast<long>(width_) * max_lines - width(0, len_);
    int lines = 0;
    std::size_t start = 0;
    for (;;) {
        const char *nl = static_cast<const char *>(std::memchr(dst_ + start, '\n', len_ - start));
        const std::size_t end = nl != nullptr ? static_cast<std::size_t>(nl - dst_) : len_;
        const std::size_t n = end - start;
        const int w = width(start, n);
        if (w <= width_) {
            // A hard line: taken whole.
            slack -= (width_ - w) + (n != 0 ? s : 0);
            ++lines;
            if (nl == nullptr)
                return lines;
            // Text still follows the last permitted line, if only an empty line after a final line
            // feed, so it is cut here.
            if (static_cast<unsigned>(lines) >= max_lines) {
                dst_[end] = 0;
                len_ = end;
                return -1;
            }
            start = end + 1;
            continue;
        }
        // No line is left to continue on, so this hard line stays whole, wider than the limit, and
        // what follows it is dropped.
        if (static_cast<unsigned>(lines) + 1 >= max_lines) {
            dst_[end] = 0;
            len_ = end;
            return -1;
        }
        // The longest prefix that fits; a single character wider than the line stands alone.
        std::size_t lo = 1, hi = n;
        // Rounding mid up matters: with hi = lo + 1, rounding down would give mid = lo and the
        // loop would not end.
        while (lo < hi) {
            const std::size_t mid = (lo + hi + 1) / 2;
            if (width(start, mid) <= width_)
                lo = mid;
            else
                hi = mid - 1;
        }
        std::size_t p = lo;
        while (p < n && width(start, p) + char_width(dst_[start + p]) + s <= width_)
            ++p;
        std::size_t k = start + p - 1; // last character of the line
        const int used = width(start, p);
        bool hyphen_after = false, hyphen_before = false;
        const char next = k + 1 < end ? dst_[k + 1] : 0;
        if (next != ' ' && k + 1 < end) {
            // What may still be given up by breaking earlier: slack 60, limit 100 and used 95
            // leave 55.
            const long room = slack - (width_ - used);
            bool moved = false;
            if (room >= 1) {
                // Only the nearest break character counts. If the tail behind it costs more than
                // the room, the word is split instead.
                for (std::size_t b = k + 1; b-- > start;) {
                    if (!is_break(dst_[b]))
                        continue;
                    const std::size_t from = dst_[b] == ' ' ? b + 1 : b + 1;
                    if (width(from, k + 1 - from) + s <= room && b > start) {
                        k = dst_[b] == ' ' ? b - 1 : b;
                        moved = true;
                    }
                    break;
                }
            }
            if (!moved && utl_is_letter(dst_[k]) && utl_is_letter(next)) {
                // The hyphen goes behind the last letter if it fits; otherwise that letter moves
                // to the next line and the hyphen takes its place. If neither works, the word is
                // split without one.
                if (used + char_width('-') + s <= width_) {
                    hyphen_after = true;
                } else if (p > 1 && width(start, p - 1) + s + char_width('-') <= width_ &&
                           char_width(dst_[k]) + s <= room) {
                    hyphen_before = true;
                }
            }
        }
        if (hyphen_after) {
            if (!insert(k + 1, '-'))
                return -1;
            ++k;
        } else if (hyphen_before) {
            // The letter moves to k + 1 and k now indexes the hyphen, so k is not advanced as it
            // is above.
            if (!insert(k, '-'))
                return -1;
        }
        const int line_w = width(start, k + 1 - start);
        // The break: a following space becomes the line feed, otherwise one is inserted.
        if (dst_[k + 1] == ' ') {
            dst_[k + 1] = '\n';
            // The space is no longer drawn, so its width and the gaps on both sides become spare.
            slack += char_width(' ') + 2 * s;
        } else if (!insert(k + 1, '\n')) {
            return -1;
        }
        slack -= width_ - line_w;
        ++lines;
        start = k + 2;
    }
}

} // namespace

int utl_str_wrap(const char *src, gfx_ctx *ctx, const fnt_rec *font, std::uint32_t style, int width,
                 unsigned max_lines, char *dst, std::size_t dst_size) {
    if (dst_size == 0)
        return -1;
    std::uint16_t sx = 4096, sy = 4096;
    if (ctx != nullptr) {
        // The scale is in 1/4096 units, rounded to nearest: scale 8192 turns a width of 100 into
        // 200 pixels.
        width = (ctx->scale_x * width + 2048) >> 12;
        sx = ctx->scale_x;
        sy = ctx->scale_y;
        ctx->scale_x = ctx->scale_y = 4096;
    }
    // Reads at most dst_size bytes of src. The memmove below allows src and dst to overlap.
    const std::size_t src_len = strnlen(src, dst_size);
    const bool cut = src_len >= dst_size;
    const std::size_t len = cut ? dst_size - 1 : src_len;
    std::memmove(dst, src, len);
    dst[len] = 0;
    int result = 0;
    if (width < 1 || max_lines < 1) {
        dst[0] = 0;
    } else {
        // A zero field gives -32 and so selects the font's own spacing; a field of 34 gives 2.
        int s = static_cast<int>((style >> 16) & 63) - 32;
        if (s < 0)
            s = fnt_spacing(font);
        Wrapper w(font, style, width, dst, dst_size);
        w.len_ = len;
        result = w.run(max_lines, s);
        // A source that did not fit is reported as -1 even if the copied part wrapped well.
        if (cut)
            result = -1;
    }
    if (ctx != nullptr) {
        ctx->scale_x = sx;
        ctx->scale_y = sy;
    }
    return result;
}
