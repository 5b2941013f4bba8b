#include "mapimg/product.h"

#include "mapimg/subhdr.h"

#include <algorithm>

namespace tessel::mapimg {

Bytes product_maps(const ProductMaps &p) {
    Bytes d(8, 0);
    put_le(d, 0, 2, p.family_id);
    put_le(d, 2, 2, p.product_id);
    for (const std::string &t : p.texts) {
        d.insert(d.end(), t.begin(), t.end());
        d.push_back(0);
    }
    if (p.key_list) {
        for (std::uint32_t k : p.keys)
            push_le(d, k, 4);
        push_le(d, 0, 4);
    }
    push_le(d, 0, 4);
    return d;
}

Bytes product_family(std::uint16_t family_id, std::uint16_t product_id, const std::string &name) {
    Bytes d;
    push_le(d, family_id, 2);
    push_le(d, product_id, 2);
    d.insert(d.end(), name.begin(), name.end());
    d.push_back(0);
    return d;
}

Bytes mps_file(const std::vector<MpsRecord> &records) {
    Bytes f;
    for (const MpsRecord &r : records) {
        f.push_back(r.type);
        push_le(f, static_cast<std::uint32_t>(r.data.size()), 2);
        f.insert(f.end(), r.data.begin(), r.data.end());
    }
    return f;
}

Mdr &Mdr::maps(std::vector<std::uint32_t> keys) {
    std::sort(keys.begin(), keys.end());
    MdrSection &s = sections[1];
    s.data.clear();
    s.rec_size = 4;
    for (std::uint32_t k : keys)
        push_le(s.data, k, 4);
    return *this;
}

Mdr &Mdr::types(const std::vector<std::pair<std::uint16_t, std::uint8_t>> &types) {
    MdrSection &s = sections[4];
    s.data.clear();
    s.rec_size = 3;
    for (const auto &[type, subtype] : types) {
        push_le(s.data, type, 2);
        s.data.push_back(subtype);
    }
    return *this;
}

Mdr &Mdr::records(unsigned section, std::vector<std::uint8_t> first_bytes, std::uint16_t rec_size,
                  std::uint32_t flags) {
    MdrSection &s = sections.at(section);
    s.data.assign(first_bytes.size() * rec_size, 0);
    for (std::size_t i = 0; i < first_bytes.size(); ++i)
        s.data[i * rec_size] = first_bytes[i];
    s.rec_size = rec_size;
    s.flags = flags;
    return *this;
}

namespace {

unsigned desc_width(unsigned s) {
    return s == 10 || s == 17 ? 12 : s == 15 ? 9 : 14;
}

} // namespace

Bytes Mdr::build() const {
    const unsigned full = 426;
    Bytes h(std::max<unsigned>(full, header_len), 0);
    put_common(h, "MDR", header_len, version, created);
    put_le(h, 23, 2, sort_id);
    put_le(h, 25, 2, sort_value);
    Bytes data;
    unsigned at = 29;
    for (unsigned s = 1; s <= 29; ++s) {
        const unsigned w = desc_width(s);
        const MdrSection &sec = sections[s];
        if (at + w <= header_len) {
            put_le(h, at, 4, static_cast<std::uint32_t>(header_len + data.size()));
            put_le(h, at + 4, 4, static_cast<std::uint32_t>(sec.data.size()));
            if (w == 14) {
                put_le(h, at + 8, 2, sec.rec_size);
                put_le(h, at + 10, 4, sec.flags);
            } else if (w == 12) {
                put_le(h, at + 8, 4, sec.flags);
            } else {
                h[at + 8] = static_cast<std::uint8_t>(sec.flags);
            }
            data.insert(data.end(), sec.data.begin(), sec.data.end());
        }
        at += w;
    }
    h.resize(header_len);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

} // namespace tessel::mapimg
