/*
 * Plans and writes a disk image made of one to four partitions placed back to back, each with its
 * own header, directory and block-allocated subfiles. Callers fill a partition with subfiles and
 * free entries, and the image build then works in two passes. The first sizes each partition,
 * picks its block size, gives out blocks and lists the directory entries; the second allocates a
 * zeroed buffer and writes headers, entries and data from those plans. The order matters because a
 * partition's first sector is the sum of the sizes before it. The same plans fill an optional
 * layout, through which a caller can find the sector of a subfile byte or a directory entry.
 */
#include "mapimg/mapimg.h"

#include "mapimg/subhdr.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessel::mapimg {

namespace {

// Fills the unused block slots of an entry, so no real block may have this number. A partition of
// 0xFFFF blocks still fits, as its highest block is 0xFFFE.
constexpr std::uint32_t kNoBlock = 0xFFFF;

// Writes exactly width bytes: shorter text is padded and longer text is cut without an error, so
// callers check lengths first. No terminator is added.
void put_text(Bytes &b, std::size_t at, std::string_view text, std::size_t width, char pad) {
    for (std::size_t i = 0; i < width; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

// Rounds up, and gives 0 for a = 0, so an empty subfile takes no blocks. The sum is made in 64
// bits so that it does not wrap before the division.
std::uint32_t div_up(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>((a + b - 1) / b);
}

struct Name {
    std::string name, ext;
};

// Splits at the first dot, so "A.B.C" has the extension "B.C". Without a dot the whole text is the
// name and the extension is empty.
Name split(std::string_view name_dot_ext) {
    const auto dot = name_dot_ext.find('.');
    Name n{std::string(name_dot_ext.substr(0, dot)),
           dot == std::string_view::npos ? std::string()
                                         : std::string(name_dot_ext.substr(dot + 1))};
    if (n.name.size() > 8 || n.ext.size() > 3)
        throw std::invalid_argument("subfile name too long: " + std::string(name_dot_ext));
    return n;
}

// One directory entry to be written.
struct DirEntry {
    bool used = true;
    std::string name, ext;
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    std::uint8_t part = 0;
    std::vector<std::uint32_t> blocks; // at most 240
    std::string label;                 // for the layout
};

struct PartPlan {
    std::uint32_t spb = 1; // sectors per block
    std::uint32_t dir_start = 2;
    std::uint32_t header_sectors = 0; // dir_start + entries
    std::uint32_t header_blocks = 0;
    std::uint32_t total_blocks = 0;
    std::vector<std::uint32_t> file_blocks; // blocks per subfile
    std::vector<DirEntry> entries;
    std::vector<std::vector<std::uint32_t>> blocks; // physical blocks of each subfile
};

// Even a subfile without blocks needs one entry to hold its name and size, hence the minimum of 1.
// With 240 blocks per part, 240 blocks take one part and 241 take two.
std::uint32_t parts_of(std::uint32_t blocks) {
    return std::max<std::uint32_t>(1, div_up(blocks, kBlocksPerPart));
}

// Sizes of a partition for a block exponent: entries, header area and blocks.
PartPlan size_partition(const Partition &p, unsigned exp) {
    PartPlan plan;
    plan.spb = 1u << exp;
    // A dir_start of 0 stands for 256. The build writes the field to the partition header as
    // given, so both places must read 0 the same way.
    plan.dir_start = p.dir_start ? p.dir_start : 256;
    const std::uint64_t block_bytes = std::uint64_t(plan.spb) * kSector;
    // Counts the entries other than the directory's own. It must match what plan_partition later
    // appends, because the data blocks start right after the space reserved here.
    std::uint32_t other_entries = p.trailing_free;
    std::uint64_t data_blocks = 0;
    for (const auto &item : p.items) {
        if (item.free) {
            ++other_entries;
            continue;
        }
        const auto nb = div_up(p.files[item.file].data.size(), block_bytes);
        other_entries += parts_of(nb);
        data_blocks += nb;
    }
    plan.file_blocks.resize(p.files.size());
    for (std::size_t i = 0; i < p.files.size(); ++i)
        plan.file_blocks[i] = div_up(p.files[i].data.size(), block_bytes);
    // The header area holds the directory, and its own entry needs a part per 240 blocks.
    std::uint32_t header_parts = 1;
    // The directory's own entries lengthen the directory, so the count is repeated until it
    // settles. With one-sector blocks, dir_start 2 and 238 other entries, one part gives 241
    // sectors, which need two parts; two parts give 242, which still need two, and the loop ends.
    // It does end, since more parts never lower the need.
    for (;;) {
        plan.header_sectors = plan.dir_start + header_parts + other_entries;
        plan.header_blocks = div_up(plan.header_sectors, plan.spb);
        const auto need = parts_of(plan.header_blocks);
        if (need == header_parts)
            break;
        header_parts = need;
    }
    // Spare blocks enlarge the partition without belonging to an entry. The sum is clamped rather
    // than truncated, so that an oversized partition cannot wrap to a small count and pass the
    // limit check in plan_partition.
    const std::uint64_t total = plan.header_blocks + data_blocks + p.spare_blocks;
    plan.total_blocks = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
    return plan;
}

// Cuts a block list into entries of at most 240 blocks: 500 blocks give parts 0, 1 and 2 with 240,
// 240 and 20. The two switches choose part 0 and the later parts separately, so a subfile's later
// parts can be placed elsewhere in the directory.
void add_parts(std::vector<DirEntry> &out, const DirEntry &base,
               const std::vector<std::uint32_t> &blocks, bool first, bool rest) {
    const auto parts = parts_of(static_cast<std::uint32_t>(blocks.size()));
    for (std::uint32_t k = 0; k < parts; ++k) {
        if ((k == 0 && !first) || (k > 0 && !rest))
            continue;
        DirEntry e = base;
        e.part = static_cast<std::uint8_t>(k);
        const auto from = std::min<std::size_t>(blocks.size(), k * kBlocksPerPart);
        const auto to = std::min<std::size_t>(blocks.size(), (k + 1) * kBlocksPerPart);
        e.blocks.assign(blocks.begin() + from, blocks.begin() + to);
        out.push_back(std::move(e));
    }
}

DirEntry entry_of(const Subfile &f) {
    DirEntry e;
    e.name = f.name;
    e.ext = f.ext;
    e.size = static_cast<std::uint32_t>(f.data.size());
    e.flags = f.flags;
    e.label = f.name + "." + f.ext;
    return e;
}

// Turns a partition into its block assignment and directory entries, and appends to placed where
// each listed subfile went. Block numbers count from the start of the partition, not of the image.
PartPlan plan_partition(const Partition &p, std::vector<Layout::Part::Placed> &placed) {
    unsigned exp = 0;
    if (p.block_exp >= 0) {
        // A given exponent is used as it is; if the blocks are then too many, the check below
        // throws instead of choosing larger blocks.
        exp = static_cast<unsigned>(p.block_exp);
    } else {
        // The smallest block that lets every block number fit below 0xFFFF.
        while (exp < 16 && size_partition(p, exp).total_blocks > 0xFFFE)
            ++exp;
    }
    // The sizes are worked out afresh for the chosen exponent, because the block size changes the
    // header area as well as the data. If even exponent 16 is not enough, the search stops there
    // and the check below throws.
    PartPlan plan = size_partition(p, exp);
    if (plan.total_blocks > 0xFFFF)
        throw std::invalid_argument("partition too large for its block size");

    // Blocks: the header area first, then the subfiles in directory order.
    std::vector<std::uint32_t> header(plan.header_blocks);
    for (std::uint32_t b = 0; b < plan.header_blocks; ++b)
        header[b] = b;
    std::uint32_t next = plan.header_blocks;
    auto &blocks = plan.blocks;
    blocks.resize(p.files.size());
    for (const auto &item : p.items) {
        if (item.free)
            continue;
        const Subfile &f = p.files[item.file];
        const std::uint32_t nb = plan.file_blocks[item.file];
        std::vector<std::uint32_t> order = f.block_order;
        if (order.empty()) {
            for (std::uint32_t k = 0; k < nb; ++k)
                order.push_back(k);
        }
        // The sorted copy must read 0, 1, 2 and so on up to nb - 1. This rejects duplicates, gaps
        // and a wrong length, which would make blocks overlap or run into the next subfile.
        auto check = order;
        std::sort(check.begin(), check.end());
        for (std::uint32_t k = 0; k < check.size(); ++k)
            if (check.size() != nb || check[k] != k)
                throw std::invalid_argument("block order of " + f.name + " is no permutation");
        // Block k of the data goes to next + order[k]: with next = 5 and the order 2, 0, 1, the
        // data lies in blocks 7, 5, 6. The subfile still fills one unbroken range, only shuffled
        // inside it.
        for (std::uint32_t k = 0; k < nb; ++k)
            blocks[item.file].push_back(next + order[k]);
        placed.push_back({f.name + "." + f.ext, next, blocks[item.file]});
        next += nb;
    }

    // The directory's own entry has a blank name and must come first. Its size covers everything
    // from the partition's first sector to the end of the directory.
    DirEntry head;
    head.size = plan.header_sectors * kSector;
    head.label = "";
    add_parts(plan.entries, head, header, true, true);
    std::vector<std::size_t> deferred;
    for (const auto &item : p.items) {
        if (item.free) {
            // A free entry takes a directory slot but no blocks. Its label is "-" even when it has
            // a name, so a lookup by that name in the layout does not find it.
            DirEntry e;
            e.used = false;
            e.label = "-";
            if (!item.free_name.empty()) {
                const Name n = split(item.free_name);
                e.name = n.name;
                e.ext = n.ext;
            }
            plan.entries.push_back(std::move(e));
            continue;
        }
        const Subfile &f = p.files[item.file];
        add_parts(plan.entries, entry_of(f), blocks[item.file], true, !f.parts_at_end);
        if (f.parts_at_end)
            deferred.push_back(item.file);
    }
    // Later parts held back above follow here in item order, after the listed items but before the
    // trailing free entries. The total number of entries is the same either way, so the sizes
    // planned earlier still hold.
    for (auto i : deferred)
        add_parts(plan.entries, entry_of(p.files[i]), blocks[i], false, true);
    for (unsigned i = 0; i < p.trailing_free; ++i) {
        DirEntry e;
        e.used = false;
        e.label = "-";
        plan.entries.push_back(std::move(e));
    }
    return plan;
}

// Relies on the image being zeroed beforehand, since bytes it does not set are left alone. A free
// entry with a name is written in full, with a used byte of 0 and no blocks.
void write_entry(Bytes &img, std::size_t at, const DirEntry &e) {
    img.at(at) = e.used ? 1 : 0;
    if (!e.used && e.name.empty() && e.ext.empty())
        return; // a never-used entry stays zero
    put_text(img, at + 1, e.name, 8, ' ');
    put_text(img, at + 9, e.ext, 3, ' ');
    // Only part 0 carries the subfile's size; later parts store 0.
    put_le(img, at + 12, 4, e.part == 0 ? e.size : 0);
    img.at(at + 16) = e.flags;
    img.at(at + 17) = e.part;
    for (std::uint32_t i = 0; i < kBlocksPerPart; ++i)
        put_le(img, at + 32 + 2 * i, 2, i < e.blocks.size() ? e.blocks[i] : kNoBlock);
}

} // namespace

// Items refer to subfiles by index, and their order sets both the directory order and the block
// order. The returned reference lets the caller set flags, block_order or parts_at_end afterwards.
Subfile &Partition::add(std::string_view name_dot_ext, Bytes data) {
    const Name n = split(name_dot_ext);
    Subfile f;
    f.name = n.name;
    f.ext = n.ext;
    f.data = std::move(data);
    files.push_back(std::move(f));
    items.push_back(Item{false, files.size() - 1, {}});
    return files.back();
}

void Partition::add_free_entry(std::string_view name_dot_ext) {
    // The result is dropped: the call is made so that a name that is too long throws here and not
    // later during the build.
    split(name_dot_ext); // checks the lengths
    items.push_back(Item{true, 0, std::string(name_dot_ext)});
}

Bytes Image::build(Layout *layout) const {
    Bytes img;
    build(img, layout);
    return img;
}

// Planning finishes before img is touched, so a partition that cannot be planned throws with img
// unchanged.
void Image::build(Bytes &img, Layout *layout) const {
    if (partitions.empty() || partitions.size() > 4)
        throw std::invalid_argument("an image has one to four partitions");
    std::vector<PartPlan> plans;
    Layout out;
    std::uint32_t first = 0;
    for (const auto &p : partitions) {
        Layout::Part lp;
        plans.push_back(plan_partition(p, lp.placed));
        const PartPlan &plan = plans.back();
        lp.first_sector = first;
        lp.sectors = plan.total_blocks * plan.spb;
        lp.sectors_per_block = plan.spb;
        lp.dir_start = plan.dir_start;
        lp.header_entries = plan.header_sectors - plan.dir_start;
        lp.total_blocks = static_cast<std::uint16_t>(plan.total_blocks);
        // Entries lie one per sector from dir_start on, so an entry's index gives its sector.
        // These numbers count from the start of the image.
        for (std::size_t i = 0; i < plan.entries.size(); ++i)
            lp.entries.push_back({plan.entries[i].label, plan.entries[i].part,
                                  first + plan.dir_start + static_cast<std::uint32_t>(i)});
        first += lp.sectors;
        out.parts.push_back(std::move(lp));
    }
    // The zero fill is relied on later: never-used entries, unset header bytes and the tail of a
    // subfile's last block are not written again.
    img.assign(std::size_t(first) * kSector, 0);

    // Image header, sector 0.
    img[8] = version_major;
    img[9] = version_minor;
    img[10] = update_month;
    img[11] = update_year;
    img[14] = byte14;
    put_text(img, 16, signature, 6, '\0');
    put_le(img, 22, 2, kSector);
    std::copy(bytes48.begin(), bytes48.end(), img.begin() + 48);
    put_le(img, 57, 2, created.year);
    img[59] = created.month;
    img[60] = created.day;
    img[61] = created.hour;
    img[62] = created.minute;
    img[63] = created.second;
    // Each partition has a 16-byte record from offset 446, of which only the first sector and the
    // sector count are set. Four records end at 510, exactly where the two closing bytes begin,
    // hence the limit of four partitions.
    for (std::size_t i = 0; i < out.parts.size(); ++i) {
        put_le(img, 446 + 16 * i + 8, 4, out.parts[i].first_sector);
        put_le(img, 446 + 16 * i + 12, 4, out.parts[i].sectors);
    }
    img[510] = 0x55;
    img[511] = 0xAA;

    for (std::size_t pi = 0; pi < partitions.size(); ++pi) {
        const Partition &p = partitions[pi];
        const PartPlan &plan = plans[pi];
        const Layout::Part &lp = out.parts[pi];
        // The first partition starts at sector 0, so its header shares that sector with the image
        // header. The fields written here, from 64 to 130, fall between the image fields that end
        // at 63 and the partition records at 446.
        const std::size_t base = std::size_t(lp.first_sector) * kSector;
        if (p.description.size() > 50)
            throw std::invalid_argument("description longer than 50 characters");
        img[base + 64] = p.dir_start;
        put_text(img, base + 65, "MORVEX", 8, '\0');
        // The description is split over two fields of 20 and 30 characters. One of 35 puts 20 here
        // and 15 at offset 101, padded with 15 spaces; one of 20 or fewer leaves the second field
        // zero.
        put_text(img, base + 73, std::string_view(p.description).substr(0, 20), 20, ' ');
        img[base + 97] = 9;
        unsigned exp = 0;
        // Recovers the exponent from the sectors per block, which is a power of two: 8 gives 3.
        while ((1u << exp) < plan.spb)
            ++exp;
        img[base + 98] = static_cast<std::uint8_t>(exp);
        put_le(img, base + 99, 2, plan.total_blocks);
        if (p.description.size() > 20)
            put_text(img, base + 101, std::string_view(p.description).substr(20), 30, ' ');

        for (std::size_t i = 0; i < plan.entries.size(); ++i)
            write_entry(img, base + (plan.dir_start + i) * kSector, plan.entries[i]);

        const std::size_t block_bytes = std::size_t(plan.spb) * kSector;
        for (std::size_t fi = 0; fi < p.files.size(); ++fi) {
            const Bytes &data = p.files[fi].data;
            for (std::size_t k = 0; k < plan.blocks[fi].size(); ++k) {
                const std::size_t from = k * block_bytes;
                // The last block may be only partly filled. The subtraction cannot go below zero,
                // because the block count was rounded up from the data size and so each block
                // starts inside the data.
                const std::size_t n = std::min(block_bytes, data.size() - from);
                std::memcpy(img.data() + base + plan.blocks[fi][k] * block_bytes,
                            data.data() + from, n);
            }
        }
    }
    // Set only at the very end, so a build that throws leaves the caller's layout as it was.
    if (layout)
        *layout = std::move(out);
}

// Gives the image sector holding a byte of a subfile, following its block order. With 4 sectors
// per block, first_sector 100 and an offset 5 sectors in, the byte is in block 1, sector 1 of it;
// if that block is number 10, the result is 100 + 40 + 1 = 141. An offset beyond the last block
// throws from at().
std::uint32_t Layout::Part::data_sector(std::string_view name_dot_ext, std::uint32_t offset) const {
    for (const auto &p : placed) {
        if (p.name != name_dot_ext)
            continue;
        const std::uint32_t block_bytes = sectors_per_block * kSector;
        return first_sector + p.blocks.at(offset / block_bytes) * sectors_per_block +
               (offset % block_bytes) / kSector;
    }
    throw std::invalid_argument("no subfile " + std::string(name_dot_ext));
}

// The name is matched with its extension, as in "NAME.EXT". An empty name finds the directory's
// own entry, and p selects the part.
std::uint32_t Layout::Part::entry_sector(std::string_view name_dot_ext, std::uint8_t p) const {
    for (const auto &e : entries)
        if (e.name == name_dot_ext && e.part == p)
            return e.sector;
    throw std::invalid_argument("no entry " + std::string(name_dot_ext));
}

std::u16string image_path(Kind kind, std::string_view card) {
    std::u16string path;
    if (!card.empty()) {
        path += u'\\';
        for (char c : card)
            path += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    path += kind == Kind::Base ? u"\\Morvex\\ZORMBMAP.IMG" : u"\\Morvex\\ZORMSUPP.IMG";
    return path;
}

void write_file(const std::filesystem::path &path, const Bytes &bytes) {
    // A bare file name has no parent path, so there is nothing to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened leaves the stream failed and the write does nothing, so this
    // one check reports that case too.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace tessel::mapimg
