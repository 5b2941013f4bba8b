/*
 * Turns symbol counts or code lengths into a canonical prefix code, writes its table and encodes
 * symbols with it. from_counts settles the lengths and passes them to from_lengths, whose call to
 * assign fills the code map, the canonical order and the longest length. table, groups and encode
 * just read these, so a factory must have run first. The codes follow from the lengths and symbol
 * values alone.
 */
#include "mapimg/huff.h"

#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

namespace tessel::mapimg {

PrefixCode PrefixCode::from_counts(const std::map<std::uint32_t, std::uint64_t> &counts,
                                   const Options &options) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> syms;
    for (const auto &[s, c] : counts)
        if (c)
            syms.push_back({c, s});
    if (syms.empty())
        throw std::invalid_argument("a prefix code needs a symbol");
    std::map<std::uint32_t, unsigned> lengths;
    // In a tree a lone symbol would sit at depth 0, a length that assign rejects.
    if (syms.size() == 1) {
        lengths[syms[0].second] = 1;
    } else {
        // Huffman's construction over node indexes; leaves first.
        struct Node {
            std::uint64_t weight;
            int a, b;
        };
        std::vector<Node> nodes;
        using Item = std::pair<std::uint64_t, int>;
        // The smallest weight comes out first; ties go to the lower node index, so equal counts
        // give the same tree on each run.
        std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
        for (const auto &[c, s] : syms) {
            nodes.push_back({c, -1, -1});
            q.push({c, static_cast<int>(nodes.size() - 1)});
        }
        while (q.size() > 1) {
            const Item x = q.top();
            q.pop();
            const Item y = q.top();
            q.pop();
            nodes.push_back({x.first + y.first, x.second, y.second});
            q.push({x.first + y.first, static_cast<int>(nodes.size() - 1)});
        }
        std::vector<unsigned> depth(nodes.size(), 0);
        // A parent is added after its children and has the higher index, so walking backwards
        // settles its depth before it is passed on.
        for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i)
            if (nodes[i].a >= 0) {
                depth[nodes[i].a] = depth[i] + 1;
                depth[nodes[i].b] = depth[i] + 1;
            }
        for (std::size_t i = 0; i < syms.size(); ++i)
            lengths[syms[i].second] = depth[i];
        // Longer codes than allowed are cut, and shorter ones lengthened until they fit again.
        const unsigned m = options.max_length;
        for (auto &[s, l] : lengths)
            l = std::min(l, m);
        // Counts the slots out of 2^m that the codes take, 2^(m - l) for length l. Cutting 1, 2,
        // 3, 3 to m = 2 gives 1, 2, 2, 2, which takes 5 of 4 slots; lengthening the 1 to 2 brings
        // it to 4.
        auto kraft = [&] {
            std::uint64_t k = 0;
            for (const auto &[s, l] : lengths)
                k += std::uint64_t{1} << (m - l);
            return k;
        };
        while (kraft() > (std::uint64_t{1} << m)) {
            // The longest length still below m is raised first, as that frees the fewest slots.
            // Lengths at m count as 0 and win when nothing else is left, which means there are
            // more than 2^m symbols.
            auto it =
                std::max_element(lengths.begin(), lengths.end(), [m](const auto &a, const auto &b) {
                    const unsigned la = a.second < m ? a.second : 0,
                                   lb = b.second < m ? b.second : 0;
                    return la < lb;
                });
            if (it->second >= m)
                throw std::invalid_argument("too many symbols for the longest code");
            ++it->second;
        }
    }
    return from_lengths(lengths, options);
}

PrefixCode PrefixCode::from_lengths(const std::map<std::uint32_t, unsigned> &lengths,
                                    const Options &options) {
    PrefixCode p;
    p.opt_ = options;
    p.assign(lengths);
    return p;
}

// Lengths 1, 2, 2 give codes 0, 10, 11: the code steps by one and shifts left when the length
// grows. Sorting by length, then symbol, fixes the order that the table relies on. The map must
// hold at least one symbol.
void PrefixCode::assign(const std::map<std::uint32_t, unsigned> &lengths) {
    std::vector<std::pair<unsigned, std::uint32_t>> by_len;
    for (const auto &[s, l] : lengths) {
        if (l < 1 || l > 31)
            throw std::invalid_argument("code lengths run from 1 to 31");
        by_len.push_back({l, s});
    }
    std::sort(by_len.begin(), by_len.end());
    std::uint64_t code = 0;
    unsigned prev = by_len.front().first;
    for (const auto &[l, s] : by_len) {
        code <<= (l - prev);
        prev = l;
        // The test runs in 64 bits, before the code is narrowed to 32. Code space left unused is
        // accepted.
        if (code >= (std::uint64_t{1} << l))
            throw std::invalid_argument("code lengths over-subscribe the code space");
        code_[s] = {static_cast<std::uint32_t>(code), l};
        order_.push_back(s);
        ++code;
    }
    max_len_ = prev;
}

std::size_t PrefixCode::groups() const {
    std::size_t n = 0;
    unsigned prev = 0;
    for (std::uint32_t s : order_) {
        const unsigned l = code_.at(s).second;
        if (l != prev)
            ++n;
        prev = l;
    }
    return n;
}

Bytes PrefixCode::table() const {
    const unsigned M = max_len_, S = opt_.symbol_bits, L = opt_.lookup_bits;
    const unsigned cb = (M + 7) / 8, sb = (S + 7) / 8;
    const std::size_t nsyms = order_.size();
    const unsigned w = nsyms <= 0x100 ? 1 : 2;
    // Groups: runs of equal length in canonical order.
    struct Group {
        std::uint32_t first; // left-justified to M bits
        unsigned len;
        std::uint32_t index;
    };
    std::vector<Group> gs;
    for (std::size_t i = 0; i < nsyms; ++i) {
        const auto [c, l] = code_.at(order_[i]);
        // Left-justified, the groups' first codes rise in order: with M = 3, code 10 becomes 100.
        // The range search below depends on it.
        if (gs.empty() || gs.back().len != l)
            gs.push_back({c << (M - l), l, static_cast<std::uint32_t>(i)});
    }
    Bytes body;
    body.push_back(static_cast<std::uint8_t>((L & 0x0F) | (opt_.packed ? 0x10 : 0)));
    body.push_back(static_cast<std::uint8_t>(M));
    body.push_back(static_cast<std::uint8_t>(gs.size()));
    body.push_back(static_cast<std::uint8_t>(S));
    put_varint(body, w == 1 ? 1 : 0x80); // only the width of this integer is read
    for (const Group &g : gs) {
        push_le(body, g.first, cb);
        body.push_back(static_cast<std::uint8_t>(g.len));
        push_le(body, g.index, w);
    }
    if (L) {
        if (L > M)
            throw std::invalid_argument("the lookup table is longer than the longest code");
        for (std::uint32_t pfx = 0; pfx < (1u << L); ++pfx) {
            // The M-bit values that start with this prefix: for M = 4, L = 2 and prefix 2 they run
            // from 8 to 11.
            const std::uint32_t lo = pfx << (M - L), hi = ((pfx + 1) << (M - L)) - 1;
            // A code of at most L bits that the prefix starts with gives a direct entry.
            bool direct = false;
            for (std::size_t i = 0; i < nsyms && !direct; ++i) {
                const auto [c, l] = code_.at(order_[i]);
                if (l <= L && (pfx >> (L - l)) == c) {
                    body.push_back(static_cast<std::uint8_t>(1 | l << 1));
                    push_le(body, order_[i], sb);
                    direct = true;
                }
            }
            if (direct)
                continue;
            // No short code matches, so the entry has bit 0 clear and names the first and last
            // group the range can touch. Both kinds of entry take 1 + sb bytes, so the prefix can
            // serve as an index.
            unsigned first = 0, last = 0;
            for (unsigned g = 0; g < gs.size(); ++g) {
                if (gs[g].first <= lo)
                    first = g;
                if (gs[g].first <= hi)
                    last = g;
            }
            if (first > 31)
                throw std::invalid_argument("a lookup entry names groups up to 31 only");
            body.push_back(static_cast<std::uint8_t>(first << 1));
            push_le(body, last, sb);
        }
    }
    if (opt_.packed) {
        Bytes bits((nsyms * S + 7) / 8, 0);
        for (std::size_t i = 0; i < nsyms; ++i)
            for (unsigned k = 0; k < S; ++k)
                if ((order_[i] >> k) & 1) {
                    // Symbols are packed from the lowest bit up, unlike the codes in encode.
                    const std::size_t bit = i * S + k;
                    bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | 1u << (bit % 8));
                }
        body.insert(body.end(), bits.begin(), bits.end());
    } else {
        for (std::uint32_t s : order_)
            push_le(body, s, sb);
    }
    Bytes out;
    put_varint(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes PrefixCode::encode(const std::vector<std::uint32_t> &symbols) const {
    Bytes out;
    std::uint64_t bit = 0;
    for (std::uint32_t s : symbols) {
        const auto it = code_.find(s);
        if (it == code_.end())
            throw std::invalid_argument("a symbol without a code");
        const auto [c, l] = it->second;
        // The code's top bit goes out first, into the highest free bit of the byte: codes 0, 10,
        // 11 give 01011 and three zero bits, 0x58.
        for (unsigned k = l; k-- > 0; ++bit) {
            if (bit / 8 >= out.size())
                out.push_back(0);
            if ((c >> k) & 1)
                out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | 0x80u >> (bit % 8));
        }
    }
    return out;
}

Bytes PrefixCode::encode_bytes(const Bytes &text) const {
    return encode(std::vector<std::uint32_t>(text.begin(), text.end()));
}

Bytes code_table_section(const std::vector<Bytes> &tables) {
    Bytes out;
    // The tables need no separator, as table() puts the size in front.
    for (const Bytes &t : tables)
        out.insert(out.end(), t.begin(), t.end());
    return out;
}

} // namespace tessel::mapimg
