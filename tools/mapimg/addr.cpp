/*
 * Turns per-segment postal-code, city, label-mask and house-number values into the packed bytes of
 * a road record, then hands them to a NetRoad. Planning and writing are separate stages: the
 * functions ending in _for choose runs or records, and the stream writers check those against
 * their field sizes and put down the bits. House numbers pass through a planner that mirrors the
 * reader's running position and lengths; the header widths come from the deltas it gathered, so
 * the header can be written only after the whole plan exists. addr_apply comes last, taking
 * finished streams and joining them with lengths, codings and flag bits. A value that fails a
 * check ends the call with std::invalid_argument.
 */
#include "mapimg/addr.h"

#include "mapimg/subhdr.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace tessel::mapimg {

namespace {

void check(bool ok, const char *what) {
    if (!ok)
        throw std::invalid_argument(std::string("address block: ") + what);
}

// The width is checked first because it sets the shift in the next check. Width 2, for example,
// admits values up to 0xFFFF.
void push_ref(Bytes &b, std::uint32_t value, unsigned width) {
    check(width >= 1 && width <= 3, "a reference is 1 to 3 bytes");
    check(value < (1u << (8 * width)), "reference too large for its width");
    push_le(b, value, width);
}

// Gives 0 for 0, so a zero needs no bits unless the caller imposes a minimum; 5 gives 3.
unsigned bit_length(std::uint64_t v) {
    unsigned n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The number of bits a width reads.
unsigned read_bits(const NumWidth &w) {
    // The stored width of a two's complement number leaves out its sign bit, so the reader takes
    // one bit more than `bits` says.
    return w.sign == 2 ? w.bits + 1 : w.bits;
}

// Writes one delta in the sign mode of its width, refusing values that would lose bits. A width
// that reads 0 bits accepts only 0 and writes nothing; sign mode 2 reads at least one bit.
void put_value(BitWriter &bw, std::int32_t v, const NumWidth &w) {
    const unsigned n = read_bits(w);
    check(n <= 32, "a number width beyond 32 bits");
    // 64-bit arithmetic keeps this shift defined at n = 32, and lets the most negative 32-bit
    // number be negated below.
    const std::int64_t top = std::int64_t{1} << n;
    if (w.sign == 1) {
        check(v <= 0 && -std::int64_t{v} < top, "a negated number does not fit its width");
        bw.put(static_cast<std::uint32_t>(-std::int64_t{v}), n);
    } else if (w.sign == 2) {
        // With n = 4 the accepted range is -8 to 7. The conversion to unsigned keeps the two's
        // complement pattern, of which put takes the low n bits.
        check(n >= 1 && v >= -(top / 2) && v < top / 2, "a signed number does not fit its width");
        bw.put(static_cast<std::uint32_t>(v), n);
    } else {
        check(v >= 0 && v < top, "a number does not fit its width");
        bw.put(static_cast<std::uint32_t>(v), n);
    }
}

// The smallest width holding every value, at least `lo` and at most `hi` stored bits.
NumWidth width_for(const std::vector<std::int32_t> &values, unsigned lo, unsigned hi) {
    NumWidth w{lo, 0};
    if (values.empty())
        return w;
    const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
    if (*mn >= 0) {
        w.bits = std::max(lo, bit_length(static_cast<std::uint32_t>(*mx)));
    } else if (*mx <= 0) {
        w.sign = 1;
        w.bits = std::max(lo, bit_length(static_cast<std::uint64_t>(-std::int64_t{*mn})));
    } else {
        w.sign = 2;
        // Finds the smallest b with every value from -2^b up to 2^b - 1. For {-3, 5}, b = 2 holds
        // -3 but not 5, so b becomes 3 and the reader takes 4 bits.
        unsigned b = 0;
        while (*mn < -(std::int64_t{1} << b) || *mx >= (std::int64_t{1} << b))
            ++b;
        w.bits = std::max(lo, b);
    }
    check(w.bits <= hi, "house numbers too far apart for the stream's widths");
    return w;
}

} // namespace

unsigned addr_ref_width(std::uint32_t count) {
    return count < 0x100 ? 1 : count < 0x10000 ? 2 : 3;
}

// ---- Reference runs ----

Bytes id_run_stream(const std::vector<IdRun> &runs, unsigned width) {
    Bytes b;
    for (const IdRun &r : runs) {
        check(r.run >= 1 && r.run <= 1024, "a run is 1 to 1024 segments");
        check(r.code < 8, "a run code is 3 bits");
        const std::size_t want = r.code < 3 ? 1 : r.code == 3 ? 2 : 0;
        check(r.values.size() == want, "a run's values do not match its code");
        // The run is stored less one, so 1 to 1024 fits in ten bits: five in the first byte and
        // five in the second.
        const unsigned n = r.run - 1;
        // Code 7 in the first byte announces a second byte that holds the real code. That is why a
        // "no change" run needs the long form even when it is short. Run 40 with code 1 has n = 39
        // and gives 0xE7, 0x21.
        if (r.run > 32 || r.code == 7 || r.long_form) {
            b.push_back(static_cast<std::uint8_t>((n & 31) | 7u << 5));
            b.push_back(static_cast<std::uint8_t>((n >> 5) | unsigned{r.code} << 5));
        } else {
            b.push_back(static_cast<std::uint8_t>(n | unsigned{r.code} << 5));
        }
        for (auto v : r.values)
            push_ref(b, v, width);
    }
    return b;
}

// Groups equal neighbours and gives each group the code that loads the fewest values against the
// previous pair. {5,5}, {5,5}, {5,9} becomes a run of 2 with code 0 and value 5, then a run of 1
// with code 2 and value 9.
std::vector<IdRun> id_runs_for(const std::vector<SidePair> &segments) {
    std::vector<IdRun> runs;
    // Until a first run is out there is no earlier pair to refer to. Without this flag a leading
    // {0,0} would match the zeroed `now` and be coded as "no change" instead of code 4.
    bool known = false;
    SidePair now{};
    for (std::size_t i = 0; i < segments.size();) {
        const SidePair v = segments[i];
        std::size_t j = i;
        while (j < segments.size() && segments[j] == v)
            ++j;
        for (std::size_t left = j - i; left > 0;) {
            IdRun r;
            r.run = static_cast<unsigned>(std::min<std::size_t>(left, 1024));
            left -= r.run;
            // Neighbouring groups differ, so this matches only the later pieces of a group longer
            // than 1024 segments.
            if (known && v == now) {
                r.code = 7;
            } else if (known && v[0] == now[0]) {
                r.code = v[1] ? 2 : 6;
                if (v[1])
                    r.values = {v[1]};
            } else if (known && v[1] == now[1]) {
                r.code = v[0] ? 1 : 5;
                if (v[0])
                    r.values = {v[0]};
            } else if (v[0] == v[1]) {
                r.code = v[0] ? 0 : 4;
                if (v[0])
                    r.values = {v[0]};
            } else {
                // A side without a value reads 0 here, which the readers take for none.
                r.code = 3;
                r.values = {v[0], v[1]};
            }
            runs.push_back(std::move(r));
            known = true;
            now = v;
        }
        i = j;
    }
    return runs;
}

// ---- Label masks ----

Bytes mask_stream(const std::vector<MaskRun> &runs) {
    Bytes b;
    for (const MaskRun &r : runs) {
        check(r.run >= 1 && r.run <= 64, "a mask run is 1 to 64 segments");
        check(r.bytes <= 3, "a mask value is 0 to 3 bytes");
        check(r.bytes == 3 || r.value < (1u << (8 * r.bytes)), "mask value beyond its bytes");
        // The run less one takes the low six bits and the byte count the top two: a run of 5 with
        // one value byte gives 0x44.
        b.push_back(static_cast<std::uint8_t>((r.run - 1) | r.bytes << 6));
        if (r.bytes)
            push_le(b, r.value, r.bytes);
    }
    return b;
}

// Works in two passes: first runs of equal masks, then groups of runs sharing one loaded value.
// With 2 labels, masks 3, 3, 1, 2 form runs of 2, 1 and 1, packed as 3 | 1 << 2 | 2 << 4 = 0x27.
// The first run loads that byte and the other two load nothing.
std::vector<MaskRun> mask_runs_for(const std::vector<std::uint8_t> &masks, unsigned labels) {
    check(labels >= 1 && labels <= 4, "a road has 1 to 4 labels");
    struct Chunk {
        std::uint8_t mask;
        unsigned run;
    };
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < masks.size();) {
        check(masks[i] < (1u << labels), "a mask names a label the road lacks");
        std::size_t j = i;
        while (j < masks.size() && masks[j] == masks[i])
            ++j;
        // A stretch over 64 segments is split, and each piece takes its own slot in the packed
        // value, since the value shifts once per run, even between equal masks.
        for (std::size_t left = j - i; left > 0;) {
            const auto run = static_cast<unsigned>(std::min<std::size_t>(left, 64));
            chunks.push_back({masks[i], run});
            left -= run;
        }
        i = j;
    }
    // Each loaded value packs the masks of as many successive runs as 24 bits hold.
    std::vector<MaskRun> runs;
    // 24 divides evenly by 1 to 4 labels, so a value holds 24, 12, 8 or 6 masks with no bits left
    // over.
    const std::size_t per_value = 24 / labels;
    for (std::size_t i = 0; i < chunks.size();) {
        const std::size_t end = std::min(chunks.size(), i + per_value);
        std::uint32_t value = 0;
        for (std::size_t k = i; k < end; ++k)
            value |= std::uint32_t{chunks[k].mask} << ((k - i) * labels);
        // At least one byte is kept even if all the packed masks are 0, because a byte count of 0
        // means "shift the old value" and would not load the zero.
        const unsigned bytes = std::max(1u, (bit_length(value) + 7) / 8);
        runs.push_back({chunks[i].run, bytes, value});
        for (std::size_t k = i + 1; k < end; ++k)
            runs.push_back({chunks[k].run, 0, 0});
        i = end;
    }
    return runs;
}

// ---- House-number bit streams ----

void BitWriter::put(std::uint32_t value, unsigned bits) {
    for (unsigned k = 0; k < bits; ++k, ++count_) {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (value >> k & 1)
            bytes_.back() |= static_cast<std::uint8_t>(1u << (count_ % 8));
    }
}

// Keeps the low `bits` bits of the two's complement pattern without a range check, unlike
// put_value.
void BitWriter::put_signed(std::int32_t value, unsigned bits) {
    put(static_cast<std::uint32_t>(value), bits);
}

// Writes the header, then each record in order while tracking the widths in force. The lowest bits
// tell the records apart: bit 0 set is a range, low three bits 2 a width, low three bits 6 a skip,
// and low two bits 0 a parity record.
Bytes num_stream(NumForm form, const NumHeader &h, const std::vector<NumRecord> &records,
                 unsigned width_n, unsigned labels) {
    const bool ext = form == NumForm::Extension;
    check(h.start.sign < 4 && h.length.sign < 4, "a sign mode is 2 bits");
    BitWriter bw;
    bw.put(h.start.sign, 2);
    if (ext) {
        check(h.start.bits < 32 && h.length.bits < 32, "an extension width is 5 bits");
        check(h.start.bits || h.start.sign == 1 || h.start.sign == 2,
              "a start width of 0 reads as no header");
        bw.put(h.start.bits, 5);
        bw.put(h.length.sign, 2);
        bw.put(h.length.bits, 5);
    } else {
        check(h.start.bits >= 5 && h.start.bits <= 20, "a main start width is 5 to 20");
        check(h.length.bits >= 2 && h.length.bits <= 17, "a main length width is 2 to 17");
        // The main form stores widths less their minimum to fit 4 bits: a start width of 9 is
        // stored as 4. The extension form stores the plain width in 5 bits.
        bw.put(h.start.bits - 5, 4);
        bw.put(h.length.sign, 2);
        bw.put(h.length.bits - 2, 4);
    }
    const unsigned low = ext ? 5 : 4;
    bw.put(h.long_initial ? 1 : 0, 1);
    if (h.long_initial) {
        check(width_n >= low && width_n <= 32, "the map's number width is too small");
        check(width_n == 32 || h.initial < (std::uint64_t{1} << width_n),
              "the initial number does not fit the map's number width");
        bw.put(h.initial & ((1u << low) - 1), low);
        bw.put(h.initial >> low, width_n - low);
    } else {
        // The bit count comes before the number, less 5 in the main form. A main initial number of
        // 300 needs 9 bits, so the count field holds 4; 12 needs only 4 bits but is raised to the
        // minimum of 5, stored as 0.
        unsigned bits = h.initial_bits ? h.initial_bits : bit_length(h.initial);
        if (!ext)
            bits = std::max(bits, 5u);
        check(ext ? bits < 32 : bits <= 20, "the initial number's bit count does not fit");
        check(bits == 32 || h.initial < (std::uint64_t{1} << bits),
              "the initial number does not fit its bit count");
        bw.put(ext ? bits : bits - 5, 5 - (ext ? 0 : 1));
        bw.put(h.initial, bits);
    }

    // These are the widths in force now. A width record replaces one of them until the next skip
    // or range has been written, after which the header's widths return; a parity record leaves
    // them alone.
    NumWidth start = h.start, length = h.length;
    auto decode_ends = [&] {
        start = h.start;
        length = h.length;
    };
    for (const NumRecord &r : records) {
        switch (r.kind) {
        case NumRecord::Kind::Parity:
            check(r.parity0 < 4 && r.parity1 < 4, "a parity is 2 bits");
            bw.put(static_cast<std::uint32_t>(r.parity0 << 2 | r.parity1 << 4), 6);
            if (ext) {
                // Three presence bits come first, and then only the given fields follow, in the
                // order form of side 0, form of side 1, mask.
                bw.put((r.form0 ? 1 : 0) | (r.form1 ? 2 : 0) | (r.mask ? 4 : 0), 3);
                if (r.form0)
                    bw.put(*r.form0, 8);
                if (r.form1)
                    bw.put(*r.form1, 8);
                if (r.mask) {
                    check(labels >= 1 && labels <= 4 && *r.mask < (1u << labels),
                          "an extension mask names a label the road lacks");
                    bw.put(*r.mask, labels);
                }
            } else {
                check(!r.form0 && !r.form1 && !r.mask, "forms and masks need the extension form");
            }
            break;
        case NumRecord::Kind::Width: {
            check(r.width.sign < 4, "a sign mode is 2 bits");
            // Bit 3 picks the length width, bits 4 and 5 hold the sign mode, and the width starts
            // at bit 6. A plain main length width of 6 gives 2 | 8 | 4 << 6 = 266 in 10 bits.
            std::uint32_t v = 2 | (r.length ? 8 : 0) | r.width.sign << 4;
            if (ext) {
                check(r.width.bits < 32, "an extension width is 5 bits");
                v |= r.width.bits << 6;
            } else {
                const unsigned base = r.length ? 2 : 5;
                check(r.width.bits >= base && r.width.bits < base + 16, "width beyond 4 bits");
                v |= (r.width.bits - base) << 6;
            }
            bw.put(v, ext ? 11 : 10);
            (r.length ? length : start) = r.width;
            break;
        }
        case NumRecord::Kind::Skip: {
            const bool wide = r.long_skip || r.count > 32;
            check(r.count >= 1 && r.count <= 1024, "a skip is 1 to 1024 segments");
            // The count less one sits above four flag bits, in 5 bits for the narrow form and 10
            // for the wide, giving 9 or 14 bits in all.
            bw.put(6 | (wide ? 8 : 0) | (r.count - 1) << 4, wide ? 14 : 9);
            decode_ends();
            break;
        }
        case NumRecord::Kind::Range1:
            check((r.c & 1) && r.c < 8, "a one-sided range record has c bit 0 set");
            bw.put(r.c, 3);
            if (!(r.c & 2))
                put_value(bw, r.s0, start);
            if (!(r.c & 4))
                put_value(bw, r.d0, length);
            if (ext)
                bw.put(r.end ? 1 : 0, 1);
            decode_ends();
            break;
        case NumRecord::Kind::Range2: {
            check((r.c & 1) && r.c < 64, "a two-sided range record has c bit 0 set");
            check(r.r < 4, "the range flags are 2 bits");
            // With a shared start all six bits of c go out. Without one, bit 2 must be 0 and is
            // left out: bit 3 moves into its place and bits 4 and 5 follow, five bits in total.
            if (r.c & 2) {
                bw.put(r.c & 7, 3);
                bw.put(r.c >> 3 & 7, 3);
            } else {
                check(!(r.c & 4), "bit 2 of a range without a shared start is 0");
                bw.put(1 | (r.c >> 3 & 1) << 2, 3);
                bw.put(r.c >> 4 & 3, 2);
            }
            if (!(r.c & 16))
                put_value(bw, r.s0, start);
            if (!(r.c & 32))
                put_value(bw, r.d0, length);
            // A flag bit is written only where c has not already settled the matter: bit 0 of r
            // when the start is not shared, bit 1 when bit 3 of c does not give side 1's length.
            if (!(r.c & 2))
                bw.put(r.r & 1, 1);
            if (!(r.c & 8))
                bw.put(r.r >> 1 & 1, 1);
            // True when side 1's start or length is implied, in which case its value is not
            // written.
            const bool r0 = (r.c & 2) || (r.r & 1);
            const bool r1 = (r.c & 8) || (r.r & 2);
            if (!(r.c & 2) && !r0)
                put_value(bw, r.s1, start);
            if (!r1)
                put_value(bw, r.d1, length);
            if (ext)
                bw.put(r.end ? 1 : 0, 1);
            decode_ends();
            break;
        }
        }
    }
    return bw.bytes();
}

namespace {

// The stored end of a range: one past the last number, in the range's direction.
std::int32_t stored_end(const NumSide &s) {
    const bool odd_first = (s.first % 2) != 0, odd_last = (s.last % 2) != 0;
    check(s.parity == 3 || (s.parity == 1 && !odd_first && !odd_last) ||
              (s.parity == 2 && odd_first && odd_last),
          "a range's ends do not have its parity");
    check(s.first >= 0 && s.last >= 0, "house numbers are not negative");
    return s.first < s.last ? s.last + 1 : s.first > s.last ? s.last - 1 : s.first;
}

// Chooses the records of a stream while following the reader's state.
class NumPlanner {
public:
    NumPlanner(bool ext, unsigned labels) : ext_(ext), labels_(labels) {}

    // Both sides count from the initial number, so a first range that starts there needs no start
    // delta.
    void begin(std::uint32_t initial) { cur_ = {std::int32_t(initial), std::int32_t(initial)}; }

    // A count of 0 adds nothing, and counts over 1024 become several records. The running numbers
    // and lengths stay as they are across a skip.
    void skip(unsigned count) {
        while (count) {
            NumRecord r;
            r.kind = NumRecord::Kind::Skip;
            r.count = std::min(count, 1024u);
            count -= r.count;
            out.push_back(r);
        }
    }

    // Adds a parity record if the side state changed, then a range record holding only what the
    // reader cannot derive. After 2 to 10 even on one side, the position is 11 and the length 9; a
    // following 12 to 20 then needs a start delta of 1 and no length.
    void range(const NumRange &g, bool end) {
        const NumSide &a = g.side[0], &b = g.side[1];
        check(a.parity < 4 && b.parity < 4, "a parity is 2 bits");
        const bool forms_change =
            ext_ && (!known_ || a.form != form_[0] || b.form != form_[1] || g.mask != mask_);
        // The first range needs this record whatever its parities are. In the extension form a new
        // form or mask also brings one, even with unchanged parities, because those fields travel
        // only inside a parity record.
        if (!known_ || a.parity != parity_[0] || b.parity != parity_[1] || forms_change) {
            NumRecord p;
            p.kind = NumRecord::Kind::Parity;
            p.parity0 = a.parity;
            p.parity1 = b.parity;
            if (ext_) {
                if (!known_ || a.form != form_[0])
                    p.form0 = a.form;
                if (!known_ || b.form != form_[1])
                    p.form1 = b.form;
                if (!known_ || g.mask != mask_)
                    p.mask = static_cast<std::uint8_t>(g.mask & ((1u << labels_) - 1));
            }
            out.push_back(p);
            known_ = true;
            parity_ = {a.parity, b.parity};
            form_ = {a.form, b.form};
            mask_ = g.mask;
        }
        NumRecord r;
        r.end = end;
        if (a.parity && b.parity) {
            const std::int32_t e0 = stored_end(a), e1 = stored_end(b);
            const std::int32_t d0 = e0 - a.first, d1 = e1 - b.first;
            r.kind = NumRecord::Kind::Range2;
            unsigned c = 1;
            if (a.first == b.first) {
                c |= 2 | 4; // side 1 starts where side 0 does
                cur_[1] = cur_[0];
            }
            r.s0 = a.first - cur_[0];
            if (r.s0 == 0)
                c |= 16;
            else
                starts.push_back(r.s0);
            if (d0 == prev_[0]) {
                c |= 32;
            } else {
                r.d0 = d0;
                lengths.push_back(d0);
            }
            unsigned rr = 0;
            if (!(c & 2)) {
                r.s1 = b.first - cur_[1];
                if (r.s1 == 0)
                    rr |= 1;
                else
                    starts.push_back(r.s1);
            }
            // Bit 3 of c gives side 1 a length that depends on side 0: its own previous length if
            // side 0 also repeats, otherwise side 0's new length. With previous lengths 9 and 5,
            // new lengths 9 and 5 cost no values, 7 and 7 cost one value, and 7 and 5 cost one
            // value plus the flag in r.
            const std::int32_t d1_free = (c & 32) ? prev_[1] : d0;
            if (d1 == d1_free) {
                c |= 8;
            } else if (d1 == prev_[1]) {
                rr |= 2;
            } else {
                r.d1 = d1;
                lengths.push_back(d1);
            }
            r.c = c;
            r.r = rr;
            // The next deltas start from the stored ends, not from the last numbers.
            cur_ = {e0, e1};
            prev_ = {d0, d1};
        } else {
            // A sub-range without numbers on either side also comes here and is treated as side 1
            // with length 0; stored_end would reject its parity.
            const int s = a.parity ? 0 : 1;
            const NumSide &one = g.side[s];
            const std::int32_t e = one.parity ? stored_end(one) : one.first;
            r.kind = NumRecord::Kind::Range1;
            const std::int32_t base = cur_[s];
            unsigned c = 1;
            r.s0 = one.first - base;
            if (r.s0 == 0)
                c |= 2;
            else
                starts.push_back(r.s0);
            r.d0 = e - one.first;
            if (r.d0 == prev_[s])
                c |= 4;
            else
                lengths.push_back(r.d0);
            r.c = c;
            // A one-sided range moves both sides, so a later range on the other side counts from
            // this end and can reuse this length.
            cur_ = {e, e};
            prev_ = {r.d0, r.d0};
        }
        out.push_back(r);
    }

    // The planned records, in stream order.
    std::vector<NumRecord> out;
    // The deltas that will really be written; omitted ones are left out so that they cannot widen
    // the header's widths.
    std::vector<std::int32_t> starts, lengths;

private:
    bool ext_;
    unsigned labels_;
    // False until the first parity record, while the parities, forms and mask below do not yet
    // describe anything sent.
    bool known_ = false;
    // Per side, the number the next start delta counts from and the length that can be repeated.
    // Lengths begin at 0, so a first range of one number needs no length value.
    std::array<std::int32_t, 2> cur_{}, prev_{};
    std::array<std::uint8_t, 2> parity_{}, form_{};
    std::uint8_t mask_ = 15;
};

// Takes the first number in stream order, side 0 before side 1, which makes the first start delta
// 0. A stream with no numbers begins at 0.
std::uint32_t initial_of(const std::vector<std::vector<NumRange>> &segments) {
    for (const auto &seg : segments)
        for (const auto &g : seg)
            for (const auto &s : g.side)
                if (s.parity) {
                    check(s.first >= 0, "house numbers are not negative");
                    return static_cast<std::uint32_t>(s.first);
                }
    return 0;
}

// Plans all segments, derives the widths and only then writes. For one segment with 2 to 10 even
// on side 0 and 1 to 9 odd on side 1, the initial number is 2, the only start delta is -1
// (negated, 5 bits in the main form) and the only length is 9 (4 bits), which side 1 shares.
Bytes plan_stream(const std::vector<std::vector<NumRange>> &segments, bool ext, unsigned labels,
                  unsigned width_n) {
    NumPlanner p(ext, labels);
    NumHeader h;
    h.initial = initial_of(segments);
    p.begin(h.initial);
    unsigned empty = 0;
    for (const auto &seg : segments) {
        // An empty list of sub-ranges counts as having no numbers as well.
        const bool none = std::all_of(seg.begin(), seg.end(), [](const NumRange &g) {
            return !g.side[0].parity && !g.side[1].parity;
        });
        if (none) {
            ++empty;
            continue;
        }
        // Pending empty segments must go out before the next range, or that range would land on an
        // earlier segment.
        p.skip(empty);
        empty = 0;
        for (std::size_t k = 0; k < seg.size(); ++k)
            p.range(seg[k], k + 1 == seg.size());
    }
    // Trailing segments without numbers are skipped too, so that the padding bits of the last
    // byte are never read as a record.
    p.skip(empty);
    // The limits match the header fields. The extension's minimum start width is 1 because
    // num_stream refuses a plain start width of 0.
    h.start = width_for(p.starts, ext ? 1 : 5, ext ? 31 : 20);
    h.length = width_for(p.lengths, ext ? 0 : 2, ext ? 31 : 17);
    if (!ext && h.initial >= (1u << 20))
        throw std::invalid_argument("address block: a house number beyond 20 bits");
    return num_stream(ext ? NumForm::Extension : NumForm::Main, h, p.out, width_n, labels);
}

} // namespace

Bytes num_stream_for(const std::vector<NumRange> &segments, unsigned width_n) {
    std::vector<std::vector<NumRange>> segs;
    segs.reserve(segments.size());
    for (const auto &g : segments)
        segs.push_back({g});
    return plan_stream(segs, false, 1, width_n);
}

Bytes num_ext_stream_for(const std::vector<std::vector<NumRange>> &segments, unsigned labels,
                         unsigned width_n) {
    return plan_stream(segments, true, labels, width_n);
}

// ---- The block ----

AddrRefs addr_refs_for(const std::vector<SidePair> &segments, unsigned width) {
    AddrRefs r;
    const bool none = std::all_of(segments.begin(), segments.end(),
                                  [](const SidePair &p) { return !p[0] && !p[1]; });
    if (none)
        return r;
    const SidePair first = segments.front();
    const bool one = first[0] && first[0] == first[1] &&
                     std::all_of(segments.begin(), segments.end(),
                                 [&](const SidePair &p) { return p == first; });
    if (one) {
        r.coding = 2;
        r.index = first[0];
        return r;
    }
    r.stream = id_run_stream(id_runs_for(segments), width);
    r.coding = r.stream.size() < 0x100 ? 0 : 1;
    check(r.stream.size() < 0x10000, "a reference stream beyond 64 KiB");
    return r;
}

namespace {

void push_refs(Bytes &b, const AddrRefs &r, unsigned width) {
    switch (r.coding) {
    case 0:
        check(r.stream.size() < 0x100, "a stream too long for a byte length");
        b.push_back(static_cast<std::uint8_t>(r.stream.size()));
        b.insert(b.end(), r.stream.begin(), r.stream.end());
        break;
    case 1:
        check(r.stream.size() < 0x10000, "a stream too long for a 16-bit length");
        push_le(b, static_cast<std::uint32_t>(r.stream.size()), 2);
        b.insert(b.end(), r.stream.begin(), r.stream.end());
        break;
    case 2:
        push_ref(b, r.index, width);
        break;
    case 3:
        break;
    default:
        check(false, "a reference coding is 0 to 3");
    }
}

// The size less one is an 11-bit number: its low three bits fill the top of the flag byte and the
// other eight the next byte. A size of 100 puts 3 << 5 into the flag byte, followed by 12.
void push_long_length(Bytes &b, std::uint8_t g, std::size_t size) {
    check(size >= 1 && size <= 2048, "a city block stream is 1 to 2048 bytes");
    b.push_back(static_cast<std::uint8_t>(g | ((size - 1) & 7) << 5));
    b.push_back(static_cast<std::uint8_t>((size - 1) >> 3));
}

} // namespace

// Builds each part in a local buffer and moves it into the road when complete. Address bytes and
// trailer are replaced on every call; the routing data changes only if there are city blocks or an
// extension.
void addr_apply(NetRoad &road, const AddrBlock &a) {
    check(a.nodes >= 1 && a.nodes <= 1024, "a road has 1 to 1024 address nodes");
    check(a.number_coding < 4, "a number coding is 0 to 3");
    Bytes part;
    // Nodes less one fill bits 0 to 9, followed by three 2-bit codings for postal codes, cities
    // and numbers. The streams come after in that same order.
    push_le(part,
            (a.nodes - 1) | a.zips.coding << 10 | a.cities.coding << 12 | a.number_coding << 14, 2);
    push_refs(part, a.zips, a.zip_width);
    push_refs(part, a.cities, a.city_width);
    if (a.number_coding < 2) {
        // Codings 0 and 1 have the same length prefix as reference streams, so push_refs serves
        // here too; the width plays no part for them.
        AddrRefs n{a.number_coding, a.numbers, 0};
        push_refs(part, n, 1);
    } else {
        check(a.numbers.empty(), "codings 2 and 3 have no number stream");
    }
    road.address = std::move(part);

    check(a.blocks.size() <= 3, "at most three city blocks");
    if (!a.blocks.empty() || a.extension) {
        check(road.routing.has_value(), "city blocks and extensions need routing data");
        Bytes tail;
        for (const CityBlock &c : a.blocks) {
            check(c.tag < 4, "a city block tag is 2 bits");
            switch (c.kind) {
            case CityBlock::Kind::Tagged:
                push_long_length(tail, static_cast<std::uint8_t>(0x1C | c.tag), c.stream.size());
                break;
            case CityBlock::Kind::Direct: {
                // Tag and flag take the low three bits of the value, so the width is chosen for
                // the count times 8: 31 cities need one byte and 32 need two. With w = 2, index 40
                // is stored as 39, putting 7 << 3 into the first byte and 1 into the second.
                const unsigned w = addr_ref_width(a.city_count << 3);
                check(c.index >= 1 && c.index - 1 < (1u << (5 + 8 * (w - 1))),
                      "a block's city does not fit its width");
                const std::uint32_t v = c.index - 1;
                tail.push_back(static_cast<std::uint8_t>(c.tag | (v & 31) << 3));
                if (w > 1)
                    tail.push_back(static_cast<std::uint8_t>(v >> 5));
                if (w > 2)
                    tail.push_back(static_cast<std::uint8_t>(v >> 13));
                break;
            }
            case CityBlock::Kind::Short:
                check(c.stream.size() >= 1 && c.stream.size() <= 16,
                      "a short city block stream is 1 to 16 bytes");
                // Bit 2 marks a block with its own stream, and bit 3 stays clear for the short
                // form, whose length less one fills the top four bits.
                tail.push_back(static_cast<std::uint8_t>(c.tag | 4 | (c.stream.size() - 1) << 4));
                break;
            case CityBlock::Kind::Long:
                push_long_length(tail, static_cast<std::uint8_t>(c.tag | 0x0C), c.stream.size());
                break;
            }
            if (c.kind != CityBlock::Kind::Direct)
                tail.insert(tail.end(), c.stream.begin(), c.stream.end());
        }
        if (a.extension) {
            Bytes inner;
            inner.push_back(static_cast<std::uint8_t>(1 | (a.extension_wide ? 2 : 0)));
            const std::size_t n = a.extension->size();
            check(n < (a.extension_wide ? 0x10000u : 0x100u), "extension stream too long");
            push_le(inner, static_cast<std::uint32_t>(n), a.extension_wide ? 2 : 1);
            inner.insert(inner.end(), a.extension->begin(), a.extension->end());
            // Padding is counted by the outer length but not by the stream's own. A 10-byte stream
            // with a narrow length and 2 padding bytes makes 1 + 1 + 10 + 2 = 14.
            inner.resize(inner.size() + a.extension_padding, 0);
            push_varint(tail, static_cast<std::uint32_t>(inner.size()));
            tail.insert(tail.end(), inner.begin(), inner.end());
        }
        // Bits 0 and 1 count the city blocks, hence the limit of three, and bit 2 announces the
        // extension part.
        road.routing->high = static_cast<std::uint8_t>(a.blocks.size() | (a.extension ? 4u : 0u));
        road.routing->tail = std::move(tail);
    }

    check(a.default_mask < 16, "a default mask is 4 bits");
    Bytes trailer;
    // The length is written even for an empty mask stream, since a default mask of 0 promises one.
    // The link follows the masks.
    if (a.default_mask == 0) {
        push_varint(trailer, static_cast<std::uint32_t>(a.masks.size()));
        trailer.insert(trailer.end(), a.masks.begin(), a.masks.end());
    } else {
        check(a.masks.empty(), "a label-mask stream needs a default mask of 0");
    }
    if (a.link) {
        check(*a.link < (1u << 24), "a road link beyond 24 bits");
        push_le(trailer, *a.link, 3);
    }
    road.trailer = std::move(trailer);
    // The byte is created only if the mask or link differs from the defaults; one that already
    // exists keeps its low three bits and has the rest rewritten. An existing 2 with a link and
    // default mask 0 becomes 0x0A.
    if (a.default_mask != 15 || a.link || road.label_use)
        road.label_use = static_cast<std::uint8_t>((road.label_use.value_or(0) & 7) |
                                                   (a.link ? 8 : 0) | a.default_mask << 4);
}

} // namespace tessel::mapimg
