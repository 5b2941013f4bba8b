/*
 * Decodes NET, LBL and MDR subfiles from byte vectors into plain structures and throws DecodeError
 * when the data break a rule checked here. Reads go mostly through le() and Reader, which check
 * the end of the data. road_addresses walks one road record, cuts the coded streams out of it and
 * then steps IdRuns, Masks and Numbers together, one step a segment. The LBL and MDR decoders
 * first find their sections in the header and then read them record by record, with later steps
 * relying on the counts and widths found earlier.
 */
#include "support/idxdec/idxdec.h"

#include <algorithm>
#include <string>

namespace tessel::test::idxdec {

namespace {

void need(bool ok, const char *what) {
    if (!ok)
        throw DecodeError(what);
}

// Puts n bytes together with the lowest first: 34 12 gives 0x1234. n must be at most 4, as the
// result has 32 bits. Zero bytes give 0, which mdr_index uses for fields whose width is 0.
std::uint32_t le(const Bytes &b, std::size_t at, unsigned n) {
    need(at + n <= b.size(), "read past the end of the data");
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= std::uint32_t{b[at + i]} << (8 * i);
    return v;
}

// Bytes for an index that may reach the count itself: 255 still fits one byte, 256 takes two and
// 65536 takes three.
unsigned width_of(std::uint32_t count) {
    return count < 0x100 ? 1 : count < 0x10000 ? 2 : 3;
}

// Keeps a reference to the bytes, which must outlive it, but its own copy of the position. A
// caller that goes on later has to save `at`, as IdRuns::next does.
struct Reader {
    const Bytes &b;
    std::size_t at;
    std::uint32_t u(unsigned n) {
        const std::uint32_t v = le(b, at, n);
        at += n;
        return v;
    }
    Bytes take(std::size_t n) {
        need(at + n <= b.size(), "stream past the end of the data");
        Bytes out(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return out;
    }
    // The low bits of the first byte tell the size: 1 is one byte with 7 value bits, 10 two with
    // 14, 100 three with 21, 000 four with 29. The bytes 92 01 give 0x92 >> 2 = 36, plus 1 << 6 =
    // 64, so 100.
    std::uint32_t packed() {
        const std::uint32_t b0 = u(1);
        if (b0 & 1)
            return b0 >> 1;
        if (b0 & 2)
            return b0 >> 2 | u(1) << 6;
        if (b0 & 4)
            return b0 >> 3 | u(2) << 5;
        return b0 >> 3 | u(3) << 5;
    }
};

} // namespace

NetIndex net_index(const Bytes &net) {
    need(net.size() >= 21 && std::string(net.begin() + 2, net.begin() + 12) == "MORVEX NET",
         "not a NET subfile");
    // The header's own length, which decides how many of the fields below are present.
    const std::uint32_t len = le(net, 0, 2);
    NetIndex x;
    need(len > 29, "NET header without a road section");
    x.roads_at = le(net, 21, 4);
    x.roads_size = le(net, 25, 4);
    x.shift = net[29];
    if (len > 54) {
        x.sorted_at = le(net, 39, 4);
        x.sorted_size = le(net, 43, 4);
        x.sorted_rec = static_cast<std::uint16_t>(le(net, 47, 2));
        // The width is stored less 5 and wraps within a byte: 12 stands for 17 and 251 for 0.
        // road_addresses takes a width of 0 to mean that there are no addresses.
        if (net[53] == 1)
            x.house_width = (net[54] + 5u) & 0xFF;
    }
    return x;
}

std::vector<SortedRoad> sorted_roads(const Bytes &net) {
    const NetIndex x = net_index(net);
    std::vector<SortedRoad> out;
    if (x.sorted_size == 0)
        return out;
    need(x.sorted_rec >= 3, "sorted road entries shorter than 3 bytes");
    need(x.sorted_size % x.sorted_rec == 0, "sorted road list not a whole number of entries");
    // Steps by the stored entry size but decodes three bytes, so longer entries are accepted and
    // their other bytes passed over.
    for (std::uint32_t at = 0; at < x.sorted_size; at += x.sorted_rec) {
        const std::uint32_t v = le(net, x.sorted_at + at, 3);
        // The low 22 bits are the first value and the top two the second: 0x800010 splits into
        // 0x10 and 2.
        out.push_back({v & 0x3FFFFF, v >> 22});
    }
    return out;
}

// ---- Reference runs ----

IdRuns IdRuns::direct(std::uint32_t value, unsigned run) {
    // One value for both sides over the whole run, without a byte stream behind it. The run must
    // be the road's segment count, since next() counts it down.
    IdRuns r;
    r.v_ = {value, value};
    r.run_ = run;
    return r;
}

// Gives the pair for the next segment. A new run is read when the old one is used up; a run may
// change one side and leave the other as the previous run had it, so the pair has to survive
// between runs.
std::array<std::uint32_t, 2> IdRuns::next() {
    if (run_ == 0) {
        // A stream may stop before the road does: the remaining segments get no reference.
        if (at_ >= bytes_.size()) {
            v_ = {kNone, kNone};
            return v_;
        }
        Reader in{bytes_, at_};
        std::uint32_t b = in.u(1);
        run_ = (b & 31) + 1;
        unsigned code = b >> 5;
        // Code 7 adds a second byte, which raises the run by multiples of 32 and holds the real
        // code. E2 21 gives 3 + 32 = 35 segments with code 1. The longest run is 1024, which is
        // also the largest segment count of a road.
        if (code == 7) {
            const std::uint32_t b2 = in.u(1);
            run_ += (b2 & 31) * 32;
            code = b2 >> 5;
        }
        std::uint32_t a = 0, c = 0;
        // Codes 0 to 2 carry one index and code 3 carries two; the codes above store none.
        if (code <= 3)
            a = in.u(width_);
        if (code == 3)
            c = in.u(width_);
        switch (code) {
        case 0:
            v_ = {a, a};
            break;
        case 1:
            v_[0] = a;
            break;
        case 2:
            v_[1] = a;
            break;
        case 3:
            v_ = {a, c};
            break;
        case 4:
            v_ = {kNone, kNone};
            break;
        case 5:
            v_[0] = kNone;
            break;
        case 6:
            v_[1] = kNone;
            break;
        // Code 7 in the second byte: both sides keep their values for another run.
        default:
            break;
        }
        at_ = in.at;
    }
    --run_;
    return v_;
}

// Returns the label mask of the next segment. The head byte holds the run length less 1 in its low
// six bits and the number of value bytes in its top two.
std::uint8_t Masks::next(unsigned labels) {
    if (run_ == 0) {
        if (at_ < bytes_.size()) {
            const std::uint8_t b = bytes_[at_++];
            run_ = (b & 63) + 1;
            const unsigned n = b >> 6;
            if (n) {
                need(at_ + n <= bytes_.size(), "a mask run announces more bytes than are left");
                value_ = le(bytes_, at_, n);
                at_ += n;
            } else {
                // No new bytes: the next mask is the following group of `labels` bits in the value
                // already loaded. With two labels, 0110 becomes 01.
                value_ >>= labels;
            }
        } else {
            // Past the end of the stream all four label bits are set, one segment at a time.
            value_ = 15;
            run_ = 1;
        }
    }
    --run_;
    return static_cast<std::uint8_t>(value_ & 15);
}

// ---- House numbers ----

Numbers::Numbers(Bytes stream, bool extension, unsigned house_width, unsigned labels, bool swapped)
    : bytes_(std::move(stream)), ext_(extension), n_(house_width), labels_(labels) {
    // As fix() uses them, 0 is no numbers, 1 even, 2 odd and 3 both. Side 0 therefore starts odd
    // and side 1 even, or the other way round when swapped.
    parity_ = swapped ? std::array<std::uint8_t, 2>{1, 2} : std::array<std::uint8_t, 2>{2, 1};
}

bool Numbers::used_up() const {
    return bit_ >= bytes_.size() * 8;
}

// Takes bits from the low end of each byte, the first one read being the lowest of the result:
// from 0x16, bits(3) gives 6 and then bits(2) gives 2. Bits past the end of the stream read as 0,
// so a final field may be cut short.
std::uint32_t Numbers::bits(unsigned n) {
    need(n <= 32, "a number field beyond 32 bits");
    std::uint32_t v = 0;
    for (unsigned k = 0; k < n && !used_up(); ++k, ++bit_)
        v |= std::uint32_t{static_cast<std::uint32_t>(bytes_[bit_ / 8] >> (bit_ % 8) & 1)} << k;
    return v;
}

// Reads a number whose width byte was built by make() in decode(): the low six bits are the bit
// count, 128 marks two's complement and 64 a number to negate. With four bits reading 1101, the
// result is -3 with 128, -13 with 64 and 13 with neither.
std::int32_t Numbers::value(std::uint8_t width) {
    const unsigned n = width & 63;
    std::uint32_t v = bits(n);
    // The sign is extended for widths below 32; at 32 the value is complete, and a shift by 32
    // would be undefined.
    if ((width & 128) && n > 0 && n < 32 && (v >> (n - 1) & 1))
        v |= ~0u << n;
    auto s = static_cast<std::int32_t>(v);
    if (width & 64)
        s = -s;
    return s;
}

// Turns the raw ends into the numbers that exist on a side. The stored end lies one past the last
// number, and both ends then move inwards to the wanted parity. From 1 to 10 becomes 1 to 9 when
// odd and 2 to 8 when even. It changes first_ and last_ but not cur_, from which the next record
// counts on.
void Numbers::fix(int side) {
    std::int32_t f = first_[side], l = last_[side];
    if (f < l)
        --l;
    else if (f > l)
        ++l;
    std::int32_t lo = std::min(f, l), hi = std::max(f, l);
    const std::uint8_t p = parity_[side];
    if (p == 1 || p == 2) {
        const int unwanted = p == 1 ? 1 : 0;
        if ((lo & 1) == unwanted)
            ++lo;
        if ((hi & 1) == unwanted)
            --hi;
    }
    // No numbers on this side, or none of the right parity between the ends: 0 to 0 stands for an
    // empty range.
    if (p == 0 || lo > hi) {
        first_[side] = last_[side] = 0;
        return;
    }
    // The direction of the stored range is kept, so 10 down to 1 with even numbers becomes 10 to
    // 2.
    first_[side] = f <= l ? lo : hi;
    last_[side] = f <= l ? hi : lo;
}

// Reads commands until one yields a record, left in first_ and last_. Returns true when the record
// ends its segment: in the plain form that is so for each record, in the extension form a bit
// tells.
bool Numbers::decode() {
    auto none = [&] { first_ = last_ = {0, 0}; };
    // Inside a run of segments without numbers nothing is read from the stream.
    if (skip_) {
        --skip_;
        none();
        return true;
    }
    auto make = [](unsigned v, unsigned sign) -> std::uint8_t {
        // Sign kind 1 means negative numbers and kind 2 signed ones, which need one more bit for
        // the sign; the other kinds leave the width unsigned.
        return static_cast<std::uint8_t>(sign == 1 ? v | 64 : sign == 2 ? (v + 1) | 128 : v);
    };
    // A start width of 0 marks a stream whose head has not been read. The head gives the default
    // widths for start and length and the number from which both sides begin.
    if (start_w_ == 0 && !used_up()) {
        std::uint32_t init = 0;
        if (ext_) {
            const unsigned ss = bits(2), sw = bits(5), ls = bits(2), lw = bits(5);
            start_w_ = make(sw, ss);
            len_w_ = make(lw, ls);
            if (bits(1)) {
                need(n_ >= 5, "a long initial number needs a number width of 5 or more");
                init = bits(5);
                init |= bits(n_ - 5) << 5;
            } else {
                init = bits(bits(5));
            }
        } else {
            // The plain form stores its widths less a minimum of 5 for starts and 2 for lengths:
            // stored values 3 and 1 mean 8 and 3 bits.
            const unsigned ss = bits(2), sw = bits(4) + 5, ls = bits(2), lw = bits(4) + 2;
            start_w_ = make(sw, ss);
            len_w_ = make(lw, ls);
            if (bits(1)) {
                need(n_ >= 4, "a long initial number needs a number width of 4 or more");
                // The long form spreads the full number width over two fields, low part first; the
                // short form below states its own bit count.
                init = bits(4);
                init |= bits(n_ - 4) << 4;
            } else {
                init = bits(bits(4) + 5);
            }
        }
        cur_ = {static_cast<std::int32_t>(init), static_cast<std::int32_t>(init)};
    }
    // Working copies: a width command holds until this call returns, and the next call begins with
    // the widths from the head again.
    std::uint8_t sw = start_w_, lw = len_w_;
    for (;;) {
        if (used_up()) {
            none();
            return true;
        }
        // Bit 0 set means a number record. Otherwise the low bits choose a command, after which
        // the loop reads on, except that a skip command ends the call.
        unsigned c = bits(3);
        if (!(c & 1)) {
            if ((c & 3) == 0) {
                const unsigned v = c | bits(3) << 3;
                // Two bits of parity for each side. They are members, so they stay in force for
                // later segments until another such command.
                parity_ = {static_cast<std::uint8_t>(v >> 2 & 3),
                           static_cast<std::uint8_t>(v >> 4 & 3)};
                if (ext_) {
                    // Three flags tell which of the two form bytes and the label mask follow;
                    // those not sent keep their former values.
                    const unsigned f = bits(3);
                    if (f & 1)
                        form_[0] = static_cast<std::uint8_t>(bits(8));
                    if (f & 2)
                        form_[1] = static_cast<std::uint8_t>(bits(8));
                    if (f & 4)
                        mask_ = static_cast<std::uint8_t>(bits(labels_));
                }
            } else if (c == 2) {
                // Bit 3 picks the length or the start width, bits 4 and 5 are the sign kind and
                // the rest is the width. In the plain form a 7-bit field of 25 after the code sets
                // an unsigned length width of 3 + 2 = 5.
                const unsigned v = c | bits(ext_ ? 8 : 7) << 3;
                const bool len = v & 8;
                const unsigned val = ext_ ? (v >> 6 & 31) : (v >> 6 & 15) + (len ? 2 : 5);
                (len ? lw : sw) = make(val, v >> 4 & 3);
            } else {
                // A run of segments without numbers. The count less 1 has five bits, so up to 32
                // segments, or ten bits, up to 1024, when bit 3 is set.
                unsigned v = c | bits(6) << 3;
                if (v & 8)
                    v |= bits(5) << 9;
                const unsigned count = (v & 8) ? (v >> 4 & 0x3FF) + 1 : (v >> 4 & 31) + 1;
                none();
                // This call already serves the first of them.
                skip_ = count - 1;
                return true;
            }
            continue;
        }
        // With numbers on one side at most, a single start and length are stored. The idle side
        // takes over the other's position and last length, so both are in step if it gets numbers
        // later; fix() then empties it. At position 10, a start of 2 and a length of 10 give raw
        // ends 12 and 22, so 12 to 20 when even.
        if (parity_[0] == 0 || parity_[1] == 0) {
            const int from = parity_[0] == 0 ? 1 : 0;
            cur_[1 - from] = cur_[from];
            prev_[1 - from] = prev_[from];
            const std::int32_t s = (c & 2) ? 0 : value(sw);
            const std::int32_t d = (c & 4) ? prev_[0] : value(lw);
            for (int k = 0; k < 2; ++k) {
                first_[k] = cur_[k] + s;
                cur_[k] = first_[k] + d;
                last_[k] = cur_[k];
                prev_[k] = d;
            }
        } else {
            // Brings both code forms to one layout. Without bit 1 the third bit belongs at bit 3
            // and two more bits follow; with it, three more follow. Afterwards bit 1 is a shared
            // start, bit 2 its source side, bit 3 a length shared by rule, bit 4 a start step of 0
            // and bit 5 the previous length of side 0.
            if (!(c & 2))
                c = (c & 3) | (c >> 2 & 1) << 3 | bits(2) << 4;
            else
                c |= bits(3) << 3;
            if (c & 2) {
                if (c & 4)
                    cur_[1] = cur_[0];
                else
                    cur_[0] = cur_[1];
            }
            const std::int32_t s0 = (c & 16) ? 0 : value(sw);
            const std::int32_t d0 = (c & 32) ? prev_[0] : value(lw);
            first_[0] = cur_[0] + s0;
            cur_[0] = first_[0] + d0;
            last_[0] = cur_[0];
            prev_[0] = d0;
            // Side 1 needs a flag for its start unless the start is shared, and one for its length
            // unless bit 3 settles it. The flags come before the values of side 1 in the stream,
            // so they must be read first.
            const bool need0 = !(c & 2), need1 = !(c & 8);
            unsigned r0 = 1, r1 = 1;
            if (need0 && need1) {
                const unsigned r = bits(2);
                r0 = r & 1;
                r1 = r >> 1 & 1;
            } else if (need0) {
                r0 = bits(1);
            } else if (need1) {
                r1 = bits(1);
            }
            const std::int32_t s1 = (c & 2) ? s0 : r0 ? 0 : value(sw);
            // A flag of 0 means that side 1 has its own length. Otherwise it repeats its previous
            // one, or takes that of side 0 when bit 3 is set and bit 5 is not. prev_[1] must still
            // be the old value here.
            const std::int32_t d1 = !r1 ? value(lw) : (!(c & 8) || (c & 32)) ? prev_[1] : d0;
            first_[1] = cur_[1] + s1;
            cur_[1] = first_[1] + d1;
            last_[1] = cur_[1];
            prev_[1] = d1;
        }
        fix(0);
        fix(1);
        if (!ext_)
            return true;
        // A set bit closes the segment; the end of the stream closes it too.
        return bits(1) == 1 || used_up() || skip_ > 0;
    }
}

std::array<Range, 2> Numbers::next_segment() {
    // The plain form has one record a segment, so the result is not needed.
    decode();
    return {Range{first_[0], last_[0], parity_[0], form_[0]},
            Range{first_[1], last_[1], parity_[1], form_[1]}};
}

std::vector<SubRange> Numbers::next_records() {
    std::vector<SubRange> out;
    for (;;) {
        const bool end = decode();
        SubRange r;
        r.side = {Range{first_[0], last_[0], parity_[0], form_[0]},
                  Range{first_[1], last_[1], parity_[1], form_[1]}};
        r.mask = mask_;
        out.push_back(r);
        if (end)
            return out;
        // Stops damaged data from growing the list without bound.
        need(out.size() <= 4096, "an extension segment without an end");
    }
}

// ---- Address blocks ----

AddrRoad road_addresses(const Bytes &net, std::uint32_t road_ref, const LblCounts &counts) {
    const NetIndex x = net_index(net);
    // Widened to 64 bits before the shift, so that a large reference cannot wrap round and pass
    // the range check.
    const std::uint64_t rel = std::uint64_t{road_ref} << x.shift;
    need(rel < x.roads_size, "road reference outside the road section");
    const std::size_t start = x.roads_at + rel;
    Reader in{net, start};
    AddrRoad r;
    // Label entries of three bytes: 22 bits of reference, bit 22 for three further bytes that are
    // passed over, and bit 23 on the last entry.
    for (;;) {
        const std::uint32_t w = in.u(3);
        ++r.labels;
        r.label_refs.push_back(w & 0x3FFFFF);
        if (w & 0x400000)
            in.u(3);
        if (w & 0x800000)
            break;
        need(r.labels < 4, "a road with more than four labels");
    }
    r.flags = static_cast<std::uint8_t>(in.u(1));
    // Unless flag 4 is set, the address byte lies just before the record, so a road at the very
    // start of the section cannot have one.
    if (!(r.flags & 4)) {
        need(start > x.roads_at, "address byte before the road section");
        r.address_byte = net[start - 1];
    }
    in.u(3); // length
    std::vector<std::uint32_t> level_counts;
    // Counts of one or two bytes by flag 1, the top bit marking the last. They serve to step over
    // the entries of three bytes that follow.
    for (;;) {
        const std::uint32_t c = in.u((r.flags & 1) ? 2 : 1);
        const std::uint32_t last = (r.flags & 1) ? 0x8000 : 0x80;
        level_counts.push_back(c & (last - 1));
        if (c & last)
            break;
        need(level_counts.size() < 10, "level counts without a last entry");
    }
    for (auto c : level_counts)
        in.at += 3 * std::size_t{c};

    const bool addresses = (r.flags & 0x10) && x.house_width != 0;
    IdRuns zips, cities;
    std::optional<Numbers> numbers, extension;
    std::optional<Masks> masks;
    // Codings 0 and 1 are run streams with a length of one or two bytes, 2 is a single index for
    // the whole road and 3 has no data. Coding 2 uses r.nodes, so the segment count must be set
    // before the first call.
    auto refs = [&](unsigned coding, std::uint32_t count) {
        switch (coding) {
        case 0:
            return IdRuns(in.take(in.u(1)), width_of(count));
        case 1:
            return IdRuns(in.take(in.u(2)), width_of(count));
        case 2:
            return IdRuns::direct(in.u(width_of(count)), r.nodes);
        default:
            return IdRuns();
        }
    };
    const bool swapped = r.flags & 0x20;
    if (addresses) {
        const std::size_t a = in.at;
        // The low ten bits are the segment count less 1, followed by three codings of two bits.
        // 0xC804 gives 5 segments, postcode coding 2, city coding 0 and number coding 3, which has
        // no stream. The streams follow in this same order.
        const std::uint32_t w = in.u(2);
        r.nodes = (w & 1023) + 1;
        r.zip_coding = w >> 10 & 3;
        r.city_coding = w >> 12 & 3;
        r.number_coding = w >> 14 & 3;
        zips = refs(r.zip_coding, counts.zips);
        cities = refs(r.city_coding, counts.cities);
        if (r.number_coding < 2)
            numbers.emplace(in.take(in.u(r.number_coding ? 2 : 1)), false, x.house_width, r.labels,
                            swapped);
        r.part_a_size = static_cast<std::uint32_t>(in.at - a);
    }
    struct Block {
        IdRuns runs;
        bool tagged = false;
        std::uint8_t tag = 0;
    };
    std::vector<Block> blocks;
    if (r.flags & 0x40) {
        const std::uint32_t f = in.u(1);
        r.routing_byte = static_cast<std::uint8_t>(f);
        // Nonzero low bits are the size of the reference less 1, so it takes two to four bytes.
        if (f & 3)
            r.data_ref = in.u((f & 3) + 1);
        r.city_blocks = f >> 5 & 3;
        for (unsigned k = 0; k < r.city_blocks; ++k) {
            const std::uint32_t g = in.u(1);
            Block b;
            b.tag = static_cast<std::uint8_t>(g & 3);
            // In this form the runs carry a tag in the low two bits of each value, so their width
            // is reckoned from four times the city count.
            if ((g >> 2 & 7) == 7) {
                const std::uint32_t n = (g >> 5) + 8 * in.u(1) + 1;
                b.runs = IdRuns(in.take(n), width_of(counts.cities << 2));
                b.tagged = true;
            } else if (!(g & 4)) {
                // A single city for the whole road. Three bits of the first byte are taken by the
                // form, hence the width from eight times the count: up to 31 cities need no
                // further byte. With two bytes, g = 0x10 and then 1 give 2 + 32 = 34, stored as
                // index 35 since 0 means no city.
                const unsigned wd = width_of(counts.cities << 3);
                std::uint32_t idx = g >> 3;
                if (wd > 1)
                    idx += 32 * in.u(1);
                if (wd > 2)
                    idx += 8192 * in.u(1);
                b.runs = IdRuns::direct(idx + 1, r.nodes);
            } else if (!(g & 8)) {
                // The short stream has 1 to 16 bytes; the long one below adds a second length byte
                // and reaches 2048.
                b.runs = IdRuns(in.take((g >> 4) + 1), width_of(counts.cities));
            } else {
                const std::uint32_t n = (g >> 5) + 8 * in.u(1) + 1;
                b.runs = IdRuns(in.take(n), width_of(counts.cities));
            }
            r.block_tagged[k] = b.tagged;
            blocks.push_back(std::move(b));
        }
        if (f & 0x80) {
            r.extension = true;
            const std::uint32_t len = in.packed();
            const std::size_t end = in.at + len;
            const std::uint32_t e = in.u(1);
            if (e & 1)
                extension.emplace(in.take(in.u((e & 2) ? 2 : 1)), true, x.house_width, r.labels,
                                  swapped);
            need(in.at <= end, "extension part longer than its length");
            // Goes to the stated end, so bytes of the part that are not decoded here are passed
            // over.
            in.at = end;
        }
    }
    // A zero upper half of the address byte means that each segment has its own mask from a
    // stream; otherwise that half is the mask for the whole road.
    if (addresses && (r.address_byte >> 4) == 0)
        masks.emplace(in.take(in.packed()));
    if (r.address_byte & 8)
        r.link = in.u(3);
    need(in.at <= net.size(), "road record past the end of the data");
    r.end = static_cast<std::uint32_t>(in.at);

    // Each decoder is stepped once for each segment, even where the result is empty. Missing a
    // step would shift its later values to the wrong segments.
    for (unsigned s = 0; s < r.nodes; ++s) {
        AddrSegment seg;
        seg.zip = zips.next();
        seg.city = cities.next();
        for (std::size_t k = 0; k < 3; ++k) {
            seg.blocks[k] = {kNone, kNone};
            if (k >= blocks.size())
                continue;
            const auto v = blocks[k].runs.next();
            for (int side = 0; side < 2; ++side) {
                const std::uint32_t val = v[side];
                if (val == kNone)
                    continue;
                // Tag and index are put into one number, the tag in the top two bits. A tagged 13
                // has tag 1 and index 3 and becomes 0x40000003; values below 4 have index 0 and
                // stay none.
                if (blocks[k].tagged) {
                    if (val >= 4)
                        seg.blocks[k][side] = (val & 3) << 30 | val >> 2;
                } else if (val != 0) {
                    seg.blocks[k][side] = std::uint32_t{blocks[k].tag} << 30 | val;
                }
            }
        }
        if (numbers)
            seg.numbers = numbers->next_segment();
        seg.mask = masks ? masks->next(r.labels) : static_cast<std::uint8_t>(r.address_byte >> 4);
        if (extension)
            seg.ext = extension->next_records();
        r.segments.push_back(std::move(seg));
    }
    return r;
}

// ---- LBL indexes ----

namespace {

struct LblSection {
    std::uint32_t at = 0, size = 0;
    std::uint16_t rec = 0;
    std::uint32_t flags = 0;
    // A record size of 0 counts as no records, which also avoids a division by zero.
    std::uint32_t count() const { return rec ? size / rec : 0; }
};

// The section whose descriptor lies at `at` of the header (offset, size, record size, flags).
LblSection lbl_section(const Bytes &lbl, unsigned at) {
    // A descriptor takes 14 bytes; a header that ends before them has no such section, and the
    // empty result makes the loops over it do nothing.
    const std::uint32_t header = le(lbl, 0, 2);
    if (header < at + 14)
        return {};
    LblSection s{le(lbl, at, 4), le(lbl, at + 4, 4), static_cast<std::uint16_t>(le(lbl, at + 8, 2)),
                 le(lbl, at + 10, 4)};
    need(std::uint64_t{s.at} + s.size <= lbl.size(), "an LBL section past the subfile's end");
    return s;
}

} // namespace

LblIndex lbl_index(const Bytes &lbl) {
    need(lbl.size() >= 31, "an LBL header too short");
    LblIndex out;
    out.labels_at = le(lbl, 21, 4);
    out.labels_size = le(lbl, 25, 4);
    out.label_shift = lbl[29];
    out.encoding = lbl[30];
    const LblSection pois = lbl_section(lbl, 73);
    need(!pois.size || pois.rec >= 4, "point records under 4 bytes");
    for (std::uint32_t i = 0; i < pois.count(); ++i) {
        const std::size_t at = pois.at + std::size_t{i} * pois.rec;
        out.pois.push_back({le(lbl, at + 1, 2), lbl[at], lbl[at + 3]});
    }
    const LblSection types = lbl_section(lbl, 100);
    need(!types.size || types.rec >= 4, "point-type records under 4 bytes");
    for (std::uint32_t i = 0; i < types.count(); ++i) {
        const std::size_t at = types.at + std::size_t{i} * types.rec;
        out.types.push_back({lbl[at], le(lbl, at + 1, 3), 0});
    }
    // A type stores its first point, counted from 1; its count comes from where the next type
    // begins, or from one past the last point. With 10 points and firsts 1 and 5, the counts are 4
    // and 6.
    for (std::size_t i = 0; i < out.types.size(); ++i) {
        const std::uint32_t end = i + 1 < out.types.size()
                                      ? out.types[i + 1].first
                                      : static_cast<std::uint32_t>(out.pois.size() + 1);
        need(out.types[i].first >= 1 && end >= out.types[i].first, "point-type runs out of order");
        out.types[i].count = end - out.types[i].first;
    }
    const LblSection zips = lbl_section(lbl, 114);
    for (std::uint32_t i = 0; i < zips.count(); ++i)
        out.postcodes.push_back(le(lbl, zips.at + std::size_t{i} * zips.rec, 3) & 0x3FFFFF);
    // Read before the highways, although its descriptor lies later, because the last highway's run
    // is closed by the size of this list. Markers stay in the list and take up a number like
    // exits.
    const LblSection exits = lbl_section(lbl, 156);
    for (std::uint32_t i = 0; i < exits.count(); ++i) {
        const std::size_t at = exits.at + std::size_t{i} * exits.rec;
        LblIndex::ExitEntry e;
        // A first byte of 0 makes the entry a marker, whose next two bytes are a parent in place
        // of a subdivision.
        if (lbl[at] == 0) {
            e.marker = true;
            e.parent = static_cast<std::uint16_t>(le(lbl, at + 1, 2));
            need(!(e.parent & 0x8000), "an exit-list marker with bit 15 set");
        } else {
            e.index = lbl[at];
            e.subdivision = le(lbl, at + 1, 2);
        }
        out.exits.push_back(e);
    }
    const LblSection roads = lbl_section(lbl, 128);
    need(!roads.size || roads.rec >= 6, "highway records under 6 bytes");
    for (std::uint32_t i = 0; i < roads.count(); ++i) {
        const std::size_t at = roads.at + std::size_t{i} * roads.rec;
        out.highways.push_back({le(lbl, at, 3) & 0x3FFFFF, le(lbl, at + 3, 3) & 0x3FFFFF, 0});
    }
    // The same reckoning as for the point types: firsts count from 1, and each run ends where the
    // next one begins.
    for (std::size_t i = 0; i < out.highways.size(); ++i) {
        const std::uint32_t end = i + 1 < out.highways.size()
                                      ? out.highways[i + 1].first
                                      : static_cast<std::uint32_t>(out.exits.size() + 1);
        need(out.highways[i].first >= 1 && end >= out.highways[i].first,
             "highway runs out of order");
        out.highways[i].count = end - out.highways[i].first;
    }
    const LblSection fac = lbl_section(lbl, 142);
    // Flag 2 means that the fifth byte is left out; it is then given as 0.
    const bool four = fac.flags & 2;
    need(!fac.size || fac.rec >= (four ? 4 : 5), "facility records too short");
    for (std::uint32_t i = 0; i < fac.count(); ++i) {
        const std::size_t at = fac.at + std::size_t{i} * fac.rec;
        const std::uint32_t head = le(lbl, at, 3);
        out.facilities.push_back({head & 0x3FFFFF, (head & 0x800000) != 0,
                                  unsigned{lbl[at + 3]} >> 5, lbl[at + 3] & 31u,
                                  four ? 0u : lbl[at + 4]});
    }
    return out;
}

// Reads a label up to its zero byte or the end of the section. The reference is shifted by the
// header's label shift: 5 with a shift of 1 starts at byte 10.
std::string lbl_text(const Bytes &lbl, std::uint32_t ref) {
    need(lbl.size() >= 31, "an LBL header too short");
    const std::uint32_t at = le(lbl, 21, 4), size = le(lbl, 25, 4);
    need(lbl[30] == 9 || lbl[30] == 10, "labels not in an 8-bit encoding");
    const std::uint64_t from = std::uint64_t{ref} << lbl[29];
    need(from < size && at + std::uint64_t{size} <= lbl.size(), "a label past its section");
    std::string out;
    for (std::uint64_t i = at + from; i < at + std::uint64_t{size} && lbl[i] != 0; ++i)
        out.push_back(static_cast<char>(lbl[i]));
    return out;
}

namespace {

// Fewest bytes that hold v itself, up to four, with 0 taking one byte.
unsigned bytes_for(std::uint32_t v) {
    return v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1;
}

} // namespace

MdrIndex mdr_index(const Bytes &mdr) {
    need(mdr.size() >= 14 && std::string(mdr.begin() + 2, mdr.begin() + 12) == "MORVEX MDR",
         "not an MDR subfile");
    need(le(mdr, 12, 2) == 1, "an MDR of another version");
    MdrIndex x;
    x.header_len = static_cast<std::uint16_t>(le(mdr, 0, 2));
    need(x.header_len <= mdr.size(), "an MDR header past the subfile");
    if (x.header_len >= 29) {
        x.sort_id = static_cast<std::uint16_t>(le(mdr, 23, 2));
        x.sort_value = static_cast<std::uint16_t>(le(mdr, 25, 2));
    }
    // All descriptors are read before any record, since the field widths of a section can depend
    // on the count of a later one.
    unsigned at = 29;
    for (unsigned s = 1; s <= 29; ++s) {
        // Sections 10, 15 and 17 have shorter descriptors without a record size. The position
        // moves on even when the header ends early, and sections beyond its end keep their
        // defaults.
        const unsigned w = s == 10 || s == 17 ? 12 : s == 15 ? 9 : 14;
        if (at + w <= x.header_len) {
            MdrSect &d = x.sect[s];
            d.at = le(mdr, at, 4);
            d.size = le(mdr, at + 4, 4);
            if (w == 14) {
                d.rec = static_cast<std::uint16_t>(le(mdr, at + 8, 2));
                d.flags = le(mdr, at + 10, 4);
            } else if (w == 12) {
                d.flags = le(mdr, at + 8, 4);
            } else {
                d.flags = mdr[at + 8];
            }
            d.count = d.rec ? d.size / d.rec : 0;
            need(std::uint64_t{d.at} + d.size <= mdr.size(), "an MDR section past the subfile");
        }
        at += w;
    }
    // Without map records the width is 0, and the map fields below then read as 0 and take no
    // bytes.
    x.map_width = x.sect[1].rec ? bytes_for(x.sect[1].count) : 0;
    // The descriptor of section 15 ends at byte 232, so a shorter header has no strings and a
    // width of 0.
    x.str_width = 232 > x.header_len ? 0 : x.sect[15].size > 0xFFFFFF ? 4 : 3;
    // Twice the point count leaves room for a flag in the top bit: 100 points need one byte and
    // 200 need two, plus one byte ahead of the number.
    x.s10_rec = 1 + bytes_for(2 * x.sect[11].count);
    x.sect[10].rec = static_cast<std::uint16_t>(x.s10_rec);
    x.sect[10].count = x.sect[11].count;
    need(x.sect[10].size == x.sect[10].count * x.s10_rec, "section 10 not one record a point");

    // Each record in turn, its fields by the section's flags.
    const auto records = [&](unsigned s, auto &&one) {
        const MdrSect &d = x.sect[s];
        for (std::uint32_t n = 0; n < d.count; ++n) {
            // Each record starts at its own multiple of the record size, so unread bytes at its
            // end do no harm, while reading beyond it is an error.
            Reader r{mdr, d.at + std::size_t{n} * d.rec};
            one(r);
            need(r.at <= d.at + std::size_t{n + 1} * d.rec, "fields past their record");
        }
    };
    const unsigned W = x.map_width, S = x.str_width;
    records(1, [&](Reader &r) { x.maps.push_back(r.u(4)); });
    records(5, [&](Reader &r) {
        const std::uint32_t f = x.sect[5].flags;
        MdrIndex::Place p;
        p.map = r.u(W);
        p.local = r.u((f & 3) + 1);
        const std::uint32_t l = r.u(3);
        p.label = l & 0x3FFFFF;
        // The top bit of the label field is the run mark; bit 22 is dropped.
        p.run = l >> 23;
        if (f & 0x4)
            p.city = r.u(2);
        if (f & 0x8)
            p.str = r.u(S);
        if (f & 0x100)
            p.s20 = r.u(bytes_for(x.sect[20].count));
        x.places.push_back(p);
    });
    records(6, [&](Reader &r) {
        const std::uint32_t f = x.sect[6].flags;
        MdrIndex::Local c;
        c.map = r.u(W);
        c.local = r.u((f & 3) + 1);
        if (f & 0x4)
            c.str = r.u(S);
        x.postcodes.push_back(c);
    });
    // Streets: section 7 and sections 20-22 differ in where their flags keep each field.
    struct StreetFlags {
        // Bit positions within the section's flags. A compact position of 0 means that the section
        // has no compact form.
        unsigned parts, packed, p_bits, compact, marks;
    };
    const auto streets = [&](unsigned s, const StreetFlags &at,
                             std::vector<MdrIndex::Street> &out) {
        const std::uint32_t f = x.sect[s].flags;
        const bool compact = at.compact && (f >> at.compact & 1);
        records(s, [&](Reader &r) {
            MdrIndex::Street t;
            if (compact) {
                // The whole record is one number. Marks, where the flags announce them, sit in its
                // lowest bits and are shifted out first: with both, 13 gives run 1, group 0 and
                // the value 3.
                std::uint32_t v = r.u(x.sect[s].rec);
                if (f >> at.marks & 1) {
                    t.run = v & 1;
                    v >>= 1;
                }
                if (f >> (at.marks + 1) & 1) {
                    t.group = v & 1;
                    v >>= 1;
                }
                t.compact = v;
                out.push_back(t);
                return;
            }
            t.map = r.u(W);
            const std::uint32_t l = r.u(3);
            t.label = l & 0x3FFFFF;
            t.run = l >> 23;
            if (f & 0x1)
                t.str = r.u(S);
            if (f >> at.parts & 1)
                t.parts = r.u(1);
            // From the low end: one group bit, b bits of p and the rest as q. With b = 3, 0x35
            // gives group 1, p = 2 and q = 3. A size of 0 means no such field.
            if (const unsigned k = (f >> at.packed) & 7) {
                need(k <= 4, "a packed street field past 4 bytes");
                const unsigned b = (f >> at.p_bits) & 31;
                need(b + 1 <= 8 * k, "a packed street field without room for its P");
                t.packed = r.u(k);
                t.group = t.packed & 1;
                const std::uint64_t rest = t.packed >> 1;
                t.p = static_cast<std::uint32_t>(rest & ((std::uint64_t{1} << b) - 1));
                t.q = static_cast<std::uint32_t>(rest >> b);
            }
            out.push_back(t);
        });
    };
    streets(7, {5, 6, 9, 0, 0}, x.streets);
    streets(20, {2, 3, 6, 11, 15}, x.grouped[0]);
    streets(21, {2, 3, 6, 12, 16}, x.grouped[1]);
    streets(22, {2, 3, 6, 12, 16}, x.grouped[2]);
    records(13, [&](Reader &r) {
        MdrIndex::CityName c;
        c.map = r.u(W);
        c.first = r.u(2);
        c.second = r.u(2);
        c.str = r.u(S);
        x.city_names.push_back(c);
    });
    records(14, [&](Reader &r) {
        MdrIndex::CityName c;
        c.map = r.u(W);
        c.first = r.u(2);
        c.str = r.u(S);
        x.region_names.push_back(c);
    });
    // Section 17: tables one after the other, each its length (a number of 1-4 bytes told by
    // the low bits of its first byte), a format word and its entries.
    {
        const MdrSect &d = x.sect[17];
        std::size_t at = d.at;
        const std::size_t end = std::size_t{d.at} + d.size;
        while (at < end) {
            const std::uint32_t b0 = le(mdr, at, 1);
            // The same length code as Reader::packed, read by hand to keep `at` on the table
            // start.
            const unsigned n = b0 & 1 ? 1 : b0 & 2 ? 2 : b0 & 4 ? 3 : 4;
            const std::uint32_t raw = le(mdr, at, n);
            const std::uint32_t len = n == 1 ? raw >> 1 : n == 2 ? raw >> 2 : raw >> 3;
            at += n;
            need(len >= 2 && at + len <= end, "a prefix table past section 17");
            // The format word states the entry size as well as its parts, and the two must agree.
            // 0x322 means a number of 2 bytes, a prefix of 4 and entries of 6, so three entries
            // make a length of 20 with the word itself.
            const std::uint32_t format = le(mdr, at, 2);
            MdrIndex::PrefixTable t;
            t.width = ((format >> 1) & 3) + 1;
            t.prefix_len = ((format >> 8) & 15) + 1;
            const unsigned entry = ((format >> 3) & 31) + 2;
            need(entry == t.prefix_len + t.width, "a prefix table entry of another size");
            need((len - 2) % entry == 0, "a prefix table of part of an entry");
            Reader r{mdr, at + 2};
            for (std::uint32_t i = 0; i < (len - 2) / entry; ++i) {
                MdrIndex::Bucket e;
                // Prefixes have a fixed size; zero bytes are left out of the text but still read.
                for (unsigned c = 0; c < t.prefix_len; ++c)
                    if (const auto ch = static_cast<char>(r.u(1)))
                        e.prefix.push_back(ch);
                e.first = r.u(t.width);
                t.entries.push_back(e);
            }
            x.tables.push_back(std::move(t));
            at += len;
        }
    }
    const auto buckets = [&](unsigned s, std::vector<MdrIndex::Bucket> &out) {
        // The prefix length comes from the flags, and what is left of the record is the record
        // number: 4 of 7 bytes leave 3.
        const unsigned len = (x.sect[s].flags >> 8) & 0xFF;
        need(len < x.sect[s].rec || x.sect[s].count == 0, "a bucket without its record number");
        records(s, [&](Reader &r) {
            MdrIndex::Bucket b;
            for (unsigned i = 0; i < len; ++i)
                if (const auto c = static_cast<char>(r.u(1)))
                    b.prefix.push_back(c);
            b.first = r.u(x.sect[s].rec - len);
            out.push_back(b);
        });
    };
    buckets(8, x.street_buckets);
    buckets(12, x.point_buckets);
    records(11, [&](Reader &r) {
        const std::uint32_t f = x.sect[11].flags;
        MdrIndex::Point p;
        p.map = r.u(W);
        p.obj_ref = r.u(3);
        p.label = r.u(3) & 0x3FFFFF;
        if (f & 0x1) {
            // Widths of 2 to 4 bytes; the fourth code would be 5, more than a 32-bit value holds.
            const unsigned w = ((f >> 2) & 3) + 2;
            need(w <= 4, "a city reference past 4 bytes");
            p.city = r.u(w);
        }
        if (f & 0x2)
            p.str = r.u(S);
        x.points.push_back(p);
    });
    records(9, [&](Reader &r) {
        const std::uint32_t byte = r.u(1);
        x.categories.push_back({byte, r.u(x.sect[9].rec - 1u)});
    });
    records(10, [&](Reader &r) {
        const std::uint8_t sub = static_cast<std::uint8_t>(r.u(1));
        const unsigned w = x.s10_rec - 1;
        const std::uint32_t v = r.u(w);
        // The top bit of the field is a flag and the rest the number: in one byte, 0x85 is 5 with
        // the flag set.
        const std::uint32_t top = 1u << (8 * w - 1);
        x.by_category.push_back({sub, v & (top - 1), (v & top) != 0});
    });
    records(18, [&](Reader &r) {
        const std::uint32_t key = r.u(2);
        x.types.push_back({key, r.u((x.sect[18].flags & 3) + 1)});
    });
    records(19, [&](Reader &r) {
        // As in section 10, but the width comes from the flags and there is no leading byte, so 0
        // is filled in.
        const unsigned w = (x.sect[19].flags & 3) + 1;
        const std::uint32_t v = r.u(w);
        const std::uint32_t top = 1u << (8 * w - 1);
        x.by_type.push_back({0, v & (top - 1), (v & top) != 0});
    });
    records(23, [&](Reader &r) {
        MdrIndex::Region g;
        g.map = r.u(W);
        g.region = r.u(2);
        g.country = r.u(2);
        g.label = r.u(3) & 0x3FFFFF;
        x.regions.push_back(g);
    });
    records(24, [&](Reader &r) {
        MdrIndex::Country c;
        c.map = r.u(W);
        c.country = r.u(2);
        c.label = r.u(3) & 0x3FFFFF;
        x.countries.push_back(c);
    });
    records(25, [&](Reader &r) { x.s25.push_back(r.u(x.sect[25].rec)); });
    records(26, [&](Reader &r) { x.s26.push_back(r.u(x.sect[26].rec)); });
    records(27, [&](Reader &r) { x.s27.push_back(r.u(x.sect[27].rec)); });
    records(28, [&](Reader &r) {
        const std::uint32_t f = x.sect[28].flags;
        MdrIndex::Entry e;
        // These widths follow the section referred to: its record count for regions and streets,
        // and the record size of section 27 for places.
        e.record = r.u(bytes_for(x.sect[23].count));
        if (f & 0x1)
            e.str = r.u(S);
        if (f & 0x2)
            e.streets = r.u(bytes_for(x.sect[21].count));
        if (f & 0x4)
            e.places = r.u(x.sect[27].rec);
        if (const unsigned k = (f >> 3) & 3)
            e.span = r.u(k);
        x.region_list.push_back(e);
    });
    records(29, [&](Reader &r) {
        const std::uint32_t f = x.sect[29].flags;
        MdrIndex::Entry e;
        // Laid out like section 28, but pointing to sections 24, 22 and 25, with one more field
        // for section 26, so the span size sits one bit higher in the flags.
        e.record = r.u(bytes_for(x.sect[24].count));
        if (f & 0x1)
            e.str = r.u(S);
        if (f & 0x2)
            e.streets = r.u(bytes_for(x.sect[22].count));
        if (f & 0x4)
            e.places = r.u(x.sect[25].rec);
        if (f & 0x8)
            e.regions = r.u(x.sect[26].rec);
        if (const unsigned k = (f >> 4) & 3)
            e.span = r.u(k);
        x.country_list.push_back(e);
    });
    return x;
}

} // namespace tessel::test::idxdec
