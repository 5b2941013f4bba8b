// Blocks of the binary format are read here one at a time and decoded in pieces with
// libosmium's block decoder. Its general reader decodes several blocks ahead in threads of its
// own and queues them, and a block decoded whole takes several times its packed size (extracts
// cut from larger files often come as a few blocks of hundreds of thousands of objects). So a
// block is cut into small blocks of its own (the block's string table and at most a few
// thousand of its objects each) and those are decoded and handed on one after the other; only
// the kinds of objects the pass asks for are cut out. The reading, unpacking, cutting and
// decoding run in threads of their own (two take the blocks in turns, each reading and
// unpacking one block while the other cuts the one before; a third decodes the pieces), each at
// most a block or a few pieces ahead of the next, unless one thread was asked for. Other
// formats go through the general reader; an extract in memory is parsed once for all passes.

#include "blocks.h"

#include <osmium/io/any_input.hpp>
#include <osmium/io/detail/pbf_decoder.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/thread/pool.hpp>

#include <protozero/pbf_message.hpp>
#include <protozero/pbf_writer.hpp>
#include <protozero/varint.hpp>

#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tessel::osm2img {

namespace {

osmium::io::File file_of(const Input &in) {
    if (in.data)
        return osmium::io::File(in.data, in.size, "osm");
    return osmium::io::File(in.path);
}

// Bytes that are always written before they are read: grown when too small, never cleared, and,
// in one thread, kept from one block to the next (a block is megabytes; clearing it and faulting
// fresh pages in for each one cost about as much as unpacking it). The two threads that take the
// blocks in turns let a block's bytes go once it is cut: two blocks' bytes kept at once would
// raise the reading's peak of the heap by a megabyte.
class Scratch {
public:
    char *take(std::size_t n) {
        if (n > size_) {
            data_ = std::make_unique_for_overwrite<char[]>(n);
            size_ = n;
        }
        return data_.get();
    }
    const char *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void release() {
        data_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// The blobs of a binary extract, in order: a 4-byte big-endian length, a BlobHeader of that
// length (type and size of the blob), the blob.
class PbfBlobs {
public:
    explicit PbfBlobs(const std::string &path) : in_(path, std::ios::binary) {
        if (!in_)
            throw std::system_error(errno, std::system_category(),
                                    "Open failed for '" + path + "'");
    }

    // The next blob into `type` and `blob`; nothing at the end of the file.
    std::optional<protozero::data_view> next(std::string &type, Scratch &blob) {
        char len[4];
        in_.read(len, sizeof len);
        if (in_.gcount() == 0 && in_.eof())
            return std::nullopt;
        if (in_.gcount() != sizeof len)
            throw osmium::pbf_error{"truncated data (EOF encountered)"};
        const std::uint32_t size = (std::uint32_t(std::uint8_t(len[0])) << 24) |
                                   (std::uint32_t(std::uint8_t(len[1])) << 16) |
                                   (std::uint32_t(std::uint8_t(len[2])) << 8) |
                                   std::uint32_t(std::uint8_t(len[3]));
        if (size == 0 || size > std::uint32_t(osmium::io::detail::max_blob_header_size))
            throw osmium::pbf_error{"invalid BlobHeader size"};
        std::string header(size, '\0');
        read_exactly(header);
        std::size_t blob_size = 0;
        type.clear();
        protozero::pbf_message<osmium::io::detail::FileFormat::BlobHeader> h{header};
        while (h.next()) {
            switch (h.tag_and_type()) {
            case protozero::tag_and_type(
                osmium::io::detail::FileFormat::BlobHeader::required_string_type,
                protozero::pbf_wire_type::length_delimited):
                type = h.get_string();
                break;
            case protozero::tag_and_type(
                osmium::io::detail::FileFormat::BlobHeader::required_int32_datasize,
                protozero::pbf_wire_type::varint): {
                const std::int32_t n = h.get_int32();
                if (n <= 0 || std::uint64_t(n) > osmium::io::detail::max_uncompressed_blob_size)
                    throw osmium::pbf_error{"invalid blob size"};
                blob_size = std::size_t(n);
                break;
            }
            default:
                h.skip();
            }
        }
        if (blob_size == 0)
            throw osmium::pbf_error{"PBF format error: BlobHeader.datasize missing or zero."};
        char *const at = blob.take(blob_size);
        read_exactly(at, blob_size);
        return protozero::data_view{at, blob_size};
    }

private:
    void read_exactly(std::string &s) { read_exactly(s.data(), s.size()); }
    void read_exactly(char *at, std::size_t n) {
        in_.read(at, std::streamsize(n));
        if (in_.gcount() != std::streamsize(n))
            throw osmium::pbf_error{"truncated data (EOF encountered)"};
    }

    std::ifstream in_;
};

// The block a data blob holds: zlib data unpacked into `raw`, plain data where it lies, and the
// other compressions as libosmium unpacks them (into `other`).
protozero::data_view unpack(protozero::data_view blob, Scratch &raw, std::string &other) {
    using osmium::io::detail::FileFormat::Blob;
    std::int32_t raw_size = 0;
    protozero::data_view zlib;
    protozero::pbf_message<Blob> b{blob};
    while (b.next()) {
        switch (b.tag_and_type()) {
        case protozero::tag_and_type(Blob::optional_bytes_raw,
                                     protozero::pbf_wire_type::length_delimited): {
            const protozero::data_view plain = b.get_view();
            if (plain.size() > osmium::io::detail::max_uncompressed_blob_size)
                throw osmium::pbf_error{"illegal blob size"};
            return plain;
        }
        case protozero::tag_and_type(Blob::optional_int32_raw_size,
                                     protozero::pbf_wire_type::varint):
            raw_size = b.get_int32();
            if (raw_size <= 0 ||
                std::uint32_t(raw_size) > osmium::io::detail::max_uncompressed_blob_size)
                throw osmium::pbf_error{"illegal blob size"};
            break;
        case protozero::tag_and_type(Blob::optional_bytes_zlib_data,
                                     protozero::pbf_wire_type::length_delimited):
            zlib = b.get_view();
            break;
        default: {
            const std::string copy(blob.data(), blob.size());
            return osmium::io::detail::decode_blob(copy, other);
        }
        }
    }
    if (zlib.empty() || raw_size == 0)
        throw osmium::pbf_error{"blob contains no data"};
    uLongf size = uLongf(raw_size);
    char *const at = raw.take(size);
    const int result =
        ::uncompress(reinterpret_cast<Bytef *>(at), &size,
                     reinterpret_cast<const Bytef *>(zlib.data()), uLong(zlib.size()));
    if (result != Z_OK)
        throw osmium::io_error{std::string{"failed to uncompress data: "} + zError(result)};
    return protozero::data_view{at, size};
}

namespace fmt = osmium::io::detail::OSMFormat;

constexpr std::size_t kPieceObjects = 4096;    // objects of a piece at most
constexpr std::size_t kPieceBytes = 64 * 1024; // packed bytes of a piece's objects, about
constexpr std::size_t kPiecesAhead = 4;        // pieces cut ahead of their decoding
constexpr std::size_t kBuffersAhead = 4;       // buffers decoded ahead of their handling

constexpr auto tag(fmt::PrimitiveBlock t) {
    return static_cast<protozero::pbf_tag_type>(t);
}
constexpr auto tag(fmt::PrimitiveGroup t) {
    return static_cast<protozero::pbf_tag_type>(t);
}
constexpr auto tag(fmt::DenseNodes t) {
    return static_cast<protozero::pbf_tag_type>(t);
}
constexpr auto tag(fmt::DenseInfo t) {
    return static_cast<protozero::pbf_tag_type>(t);
}

// Cuts a decompressed block into pieces, each a block of its own that decodes to the same
// objects, in the same order, as its share of the block.
class BlockCutter {
public:
    BlockCutter(protozero::data_view block, osmium::osm_entity_bits::type kinds, bool metadata,
                const std::function<void(std::string &&)> &piece)
        : kinds_(kinds), metadata_(metadata), piece_(piece) {
        // What every piece repeats: the string table and the scales.
        protozero::pbf_writer head{head_};
        bool table = false;
        protozero::pbf_message<fmt::PrimitiveBlock> b{block};
        while (b.next()) {
            switch (b.tag_and_type()) {
            case protozero::tag_and_type(fmt::PrimitiveBlock::required_StringTable_stringtable,
                                         protozero::pbf_wire_type::length_delimited):
                if (table)
                    throw osmium::pbf_error{"more than one stringtable in pbf file"};
                table = true;
                head.add_message(tag(fmt::PrimitiveBlock::required_StringTable_stringtable),
                                 b.get_view());
                break;
            case protozero::tag_and_type(fmt::PrimitiveBlock::optional_int32_granularity,
                                         protozero::pbf_wire_type::varint):
                head.add_int32(tag(fmt::PrimitiveBlock::optional_int32_granularity), b.get_int32());
                break;
            case protozero::tag_and_type(fmt::PrimitiveBlock::optional_int32_date_granularity,
                                         protozero::pbf_wire_type::varint):
                head.add_int32(tag(fmt::PrimitiveBlock::optional_int32_date_granularity),
                               b.get_int32());
                break;
            case protozero::tag_and_type(fmt::PrimitiveBlock::optional_int64_lat_offset,
                                         protozero::pbf_wire_type::varint):
                head.add_int64(tag(fmt::PrimitiveBlock::optional_int64_lat_offset), b.get_int64());
                break;
            case protozero::tag_and_type(fmt::PrimitiveBlock::optional_int64_lon_offset,
                                         protozero::pbf_wire_type::varint):
                head.add_int64(tag(fmt::PrimitiveBlock::optional_int64_lon_offset), b.get_int64());
                break;
            default:
                b.skip();
            }
        }
        protozero::pbf_message<fmt::PrimitiveBlock> groups{block};
        while (groups.next(fmt::PrimitiveBlock::repeated_PrimitiveGroup_primitivegroup,
                           protozero::pbf_wire_type::length_delimited))
            group(groups.get_view());
    }

private:
public:
    // The kinds of objects the block holds, wanted or not.
    osmium::osm_entity_bits::type held() const { return held_; }

private:
    static osmium::osm_entity_bits::type kind_of(protozero::pbf_tag_type t) {
        switch (static_cast<fmt::PrimitiveGroup>(t)) {
        case fmt::PrimitiveGroup::repeated_Node_nodes:
        case fmt::PrimitiveGroup::optional_DenseNodes_dense:
            return osmium::osm_entity_bits::node;
        case fmt::PrimitiveGroup::repeated_Way_ways:
            return osmium::osm_entity_bits::way;
        case fmt::PrimitiveGroup::repeated_Relation_relations:
            return osmium::osm_entity_bits::relation;
        default:
            return osmium::osm_entity_bits::nothing;
        }
    }

    bool wanted(protozero::pbf_tag_type t) const {
        switch (static_cast<fmt::PrimitiveGroup>(t)) {
        case fmt::PrimitiveGroup::repeated_Node_nodes:
        case fmt::PrimitiveGroup::optional_DenseNodes_dense:
            return (kinds_ & osmium::osm_entity_bits::node) != 0;
        case fmt::PrimitiveGroup::repeated_Way_ways:
            return (kinds_ & osmium::osm_entity_bits::way) != 0;
        case fmt::PrimitiveGroup::repeated_Relation_relations:
            return (kinds_ & osmium::osm_entity_bits::relation) != 0;
        default:
            return false;
        }
    }

    void group(protozero::data_view data) {
        protozero::pbf_message<fmt::PrimitiveGroup> g{data};
        while (g.next()) {
            const protozero::pbf_tag_type t = tag(g.tag());
            held_ = held_ | kind_of(t);
            if (g.wire_type() != protozero::pbf_wire_type::length_delimited || !wanted(t)) {
                g.skip();
                continue;
            }
            const protozero::data_view v = g.get_view();
            if (t == tag(fmt::PrimitiveGroup::optional_DenseNodes_dense)) {
                flush();
                dense(v);
                continue;
            }
            objects_.emplace_back(t, v);
            bytes_ += v.size();
            if (objects_.size() >= kPieceObjects || bytes_ >= kPieceBytes)
                flush();
        }
        flush();
    }

    // The objects gathered, as a piece.
    void flush() {
        if (objects_.empty())
            return;
        std::string piece = head_;
        {
            protozero::pbf_writer block{piece};
            protozero::pbf_writer g{
                block, tag(fmt::PrimitiveBlock::repeated_PrimitiveGroup_primitivegroup)};
            for (const auto &[t, v] : objects_)
                g.add_message(t, v);
        }
        objects_.clear();
        bytes_ = 0;
        piece_(std::move(piece));
    }

    // Dense nodes: parallel arrays, most of them of differences to the node before. A piece
    // starts its differences from zero again, so its first values are written whole.
    struct Varints {
        const char *at = nullptr, *end = nullptr;
        Varints() = default;
        explicit Varints(protozero::data_view v) : at(v.data()), end(v.data() + v.size()) {}
        bool empty() const { return at == end; }
        std::uint64_t next() { return protozero::decode_varint(&at, end); }
    };
    struct Column {
        Varints in;
        std::vector<std::uint64_t> out; // the varints of the piece as they are written
        std::uint64_t sum = 0;          // the value of the last node read (differences)
        std::uint64_t last = 0;         // the value of the piece's last node written

        bool take_plain() {
            if (in.empty())
                return false;
            out.push_back(in.next());
            return true;
        }
        void take_delta64() {
            if (in.empty())
                return;
            sum += std::uint64_t(protozero::decode_zigzag64(in.next()));
            out.push_back(protozero::encode_zigzag64(std::int64_t(sum - last)));
            last = sum;
        }
        void take_delta32() {
            if (in.empty())
                return;
            sum +=
                std::uint64_t(std::int64_t(protozero::decode_zigzag32(std::uint32_t(in.next()))));
            out.push_back(protozero::encode_zigzag32(std::int32_t(std::uint32_t(sum - last))));
            last = sum;
        }
        void start_piece() {
            out.clear();
            last = 0;
        }
    };

    void dense(protozero::data_view data) {
        Column id, lat, lon, keys_vals, version, timestamp, changeset, uid, user_sid, visible;
        bool info = false;
        protozero::pbf_message<fmt::DenseNodes> d{data};
        while (d.next()) {
            if (d.wire_type() != protozero::pbf_wire_type::length_delimited) {
                d.skip();
                continue;
            }
            switch (d.tag()) {
            case fmt::DenseNodes::packed_sint64_id:
                id.in = Varints{d.get_view()};
                break;
            case fmt::DenseNodes::packed_sint64_lat:
                lat.in = Varints{d.get_view()};
                break;
            case fmt::DenseNodes::packed_sint64_lon:
                lon.in = Varints{d.get_view()};
                break;
            case fmt::DenseNodes::packed_int32_keys_vals:
                keys_vals.in = Varints{d.get_view()};
                break;
            case fmt::DenseNodes::optional_DenseInfo_denseinfo: {
                info = true;
                protozero::pbf_message<fmt::DenseInfo> i{d.get_view()};
                while (i.next()) {
                    if (i.wire_type() != protozero::pbf_wire_type::length_delimited) {
                        i.skip();
                        continue;
                    }
                    Column *c = nullptr;
                    switch (i.tag()) {
                    case fmt::DenseInfo::packed_int32_version:
                        c = &version;
                        break;
                    case fmt::DenseInfo::packed_sint64_timestamp:
                        c = &timestamp;
                        break;
                    case fmt::DenseInfo::packed_sint64_changeset:
                        c = &changeset;
                        break;
                    case fmt::DenseInfo::packed_sint32_uid:
                        c = &uid;
                        break;
                    case fmt::DenseInfo::packed_sint32_user_sid:
                        c = &user_sid;
                        break;
                    case fmt::DenseInfo::packed_bool_visible:
                        c = &visible;
                        break;
                    }
                    if (c)
                        c->in = Varints{i.get_view()};
                    else
                        i.skip();
                }
                break;
            }
            default:
                d.skip();
            }
        }
        // Without metadata the decoder reads none of it: it is left out of the pieces.
        info = info && metadata_;
        Column *const all[] = {&id,        &lat,       &lon, &keys_vals, &version,
                               &timestamp, &changeset, &uid, &user_sid,  &visible};
        while (!id.in.empty()) {
            for (Column *c : all)
                c->start_piece();
            for (std::size_t n = 0; n < kPieceObjects && !id.in.empty(); ++n) {
                if (lat.in.empty() || lon.in.empty())
                    throw osmium::pbf_error{"PBF format error"};
                id.take_delta64();
                lat.take_delta64();
                lon.take_delta64();
                if (info) {
                    version.take_plain();
                    changeset.take_delta64();
                    timestamp.take_delta64();
                    uid.take_delta32();
                    visible.take_plain();
                    user_sid.take_delta32();
                }
                // A node's tags: pairs of string numbers up to a 0.
                while (keys_vals.take_plain() && keys_vals.out.back() != 0 &&
                       keys_vals.take_plain()) {
                }
            }
            std::string piece = head_;
            {
                protozero::pbf_writer block{piece};
                protozero::pbf_writer g{
                    block, tag(fmt::PrimitiveBlock::repeated_PrimitiveGroup_primitivegroup)};
                protozero::pbf_writer dn{g, tag(fmt::PrimitiveGroup::optional_DenseNodes_dense)};
                const auto put = [](protozero::pbf_writer &w, auto t, const Column &c) {
                    if (!c.out.empty())
                        w.add_packed_uint64(tag(t), c.out.begin(), c.out.end());
                };
                put(dn, fmt::DenseNodes::packed_sint64_id, id);
                if (info) {
                    protozero::pbf_writer di{dn,
                                             tag(fmt::DenseNodes::optional_DenseInfo_denseinfo)};
                    put(di, fmt::DenseInfo::packed_int32_version, version);
                    put(di, fmt::DenseInfo::packed_sint64_timestamp, timestamp);
                    put(di, fmt::DenseInfo::packed_sint64_changeset, changeset);
                    put(di, fmt::DenseInfo::packed_sint32_uid, uid);
                    put(di, fmt::DenseInfo::packed_sint32_user_sid, user_sid);
                    put(di, fmt::DenseInfo::packed_bool_visible, visible);
                }
                put(dn, fmt::DenseNodes::packed_sint64_lat, lat);
                put(dn, fmt::DenseNodes::packed_sint64_lon, lon);
                put(dn, fmt::DenseNodes::packed_int32_keys_vals, keys_vals);
            }
            piece_(std::move(piece));
        }
    }

    osmium::osm_entity_bits::type kinds_;
    osmium::osm_entity_bits::type held_ = osmium::osm_entity_bits::nothing;
    bool metadata_;
    const std::function<void(std::string &&)> &piece_;
    std::string head_;
    std::vector<std::pair<protozero::pbf_tag_type, protozero::data_view>> objects_;
    std::size_t bytes_ = 0;
};

// Things made ahead of their use by another thread, in order, at most `limit` at once.
template <typename T> class Ahead {
public:
    struct Cancelled {};

    explicit Ahead(std::size_t limit) : limit_(limit) {}

    // Making thread: waits for room; throws Cancelled once the use was given up.
    void put(T &&item) {
        std::unique_lock lock{mutex_};
        room_.wait(lock, [&] { return queue_.size() < limit_ || cancelled_; });
        if (cancelled_)
            throw Cancelled{};
        queue_.push_back(std::move(item));
        ready_.notify_one();
    }
    // Making thread: the last one was put, or the making failed.
    void finish(std::exception_ptr failure) {
        std::lock_guard lock{mutex_};
        done_ = true;
        if (!cancelled_)
            failure_ = failure;
        ready_.notify_one();
    }

    // Using thread: the next one, or nothing after the last one (or a failure).
    std::optional<T> take() {
        std::unique_lock lock{mutex_};
        ready_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (queue_.empty())
            return std::nullopt;
        T item = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return item;
    }
    // Using thread: the use failed; the making stops at its next put.
    void cancel() {
        std::lock_guard lock{mutex_};
        cancelled_ = true;
        queue_.clear();
        room_.notify_one();
    }
    // Using thread, once take gave nothing: the making's failure, if it failed.
    void rethrow() {
        std::lock_guard lock{mutex_};
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<T> queue_;
    bool done_ = false, cancelled_ = false;
    std::exception_ptr failure_;
};

} // namespace

// An extract in memory as parsed: the buffers of its objects, and the parser's failure.
struct Parsed {
    std::vector<osmium::memory::Buffer> buffers;
    std::exception_ptr failure;
};

// One block of a pass on its way: its blob, then the block unpacked.
struct Unpacking {
    std::string type, other;
    Scratch blob, raw;
    std::optional<protozero::data_view> block; // nothing: the pass leaves the block packed
};

struct BlockReader::Source {
    Input in;
    osmium::io::File file;
    bool pbf;
    std::optional<osmium::thread::Pool> pool;
    // The kinds of objects each data block holds, learnt in the first pass: a later pass leaves
    // the blocks that hold none of its kinds packed.
    std::vector<osmium::osm_entity_bits::type> held;
    bool learnt = false;
    bool decoder_thread = true; // binary blocks are cut and decoded in threads of their own
    Parsed parsed;              // of an extract in memory

    // The blocks of one pass, read, unpacked and cut in the calling thread, each piece given to
    // `piece`.
    void cut(osmium::osm_entity_bits::type kinds, bool metadata,
             const std::function<void(std::string &&)> &piece);
    // The same by the calling thread and one more, which take the blocks in turns: each reads
    // and unpacks its block while the other cuts the block before, and cuts it once that one
    // is cut, so the pieces keep the order of the file. A block's bytes go once it is cut.
    void cut_in_turns(osmium::osm_entity_bits::type kinds, bool metadata,
                      const std::function<void(std::string &&)> &piece);

private:
    // Block `k` of the pass, read into `u`, unpacked unless the pass leaves it packed.
    void unpack_block(std::size_t k, protozero::data_view packed,
                      osmium::osm_entity_bits::type kinds, Unpacking &u) const {
        if (u.type != "OSMData")
            throw osmium::pbf_error{"unknown blob type '" + u.type + "'"};
        u.block.reset();
        if (learnt && k < held.size() && (held[k] & kinds) == 0)
            return;
        u.block = unpack(packed, u.raw, u.other);
    }
    // Read and unpacked, `u`'s blob goes unless the block lies in it.
    static void unpacked(Unpacking &u) {
        if (!u.block || u.block->data() < u.blob.data() ||
            u.block->data() >= u.blob.data() + u.blob.size())
            u.blob.release();
    }
    // The block unpacked in `u` cut into pieces; the blocks are cut in the order of the file.
    void cut_block(Unpacking &u, osmium::osm_entity_bits::type kinds, bool metadata,
                   const std::function<void(std::string &&)> &piece) {
        if (!u.block)
            return;
        const BlockCutter cutter{*u.block, kinds, metadata, piece};
        if (!learnt)
            held.push_back(cutter.held());
        std::string().swap(u.other);
    }
};

// The objects of one piece decoded, each buffer given to `put`.
void decode_piece(const std::string &piece, osmium::osm_entity_bits::type kinds, bool metadata,
                  const std::function<void(osmium::memory::Buffer &&)> &put) {
    const auto meta = metadata ? osmium::io::read_meta::yes : osmium::io::read_meta::no;
    osmium::memory::Buffer buffer =
        osmium::io::detail::PBFPrimitiveBlockDecoder{protozero::data_view{piece}, kinds, meta}();
    // A piece the decoder's buffer outgrew comes as a chain of buffers, the oldest deepest.
    while (buffer.has_nested_buffers()) {
        std::unique_ptr<osmium::memory::Buffer> first = buffer.get_last_nested();
        if (first->committed() > 0)
            put(std::move(*first));
    }
    if (buffer.committed() > 0)
        put(std::move(buffer));
}

void BlockReader::Source::cut(osmium::osm_entity_bits::type kinds, bool metadata,
                              const std::function<void(std::string &&)> &piece) {
    PbfBlobs blobs{in.path};
    Unpacking u;
    blobs.next(u.type, u.blob); // the header, read before
    for (std::size_t k = 0;; ++k) {
        const auto packed = blobs.next(u.type, u.blob);
        if (!packed)
            break;
        unpack_block(k, *packed, kinds, u);
        cut_block(u, kinds, metadata, piece);
    }
}

void BlockReader::Source::cut_in_turns(osmium::osm_entity_bits::type kinds, bool metadata,
                                       const std::function<void(std::string &&)> &piece) {
    PbfBlobs blobs{in.path};
    {
        std::string type;
        Scratch header;
        blobs.next(type, header); // read before
    }
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t reading = 0, cutting = 0; // the blocks whose turn it is
    bool ended = false;   // no block after the one read last: the file ended or failed there
    bool stopped = false; // a block failed, or its pieces were not taken
    std::exception_ptr failure;
    const auto take_turns = [&](std::size_t first) {
        Unpacking u;
        for (std::size_t k = first;; k += 2) {
            // A block that cannot be read or unpacked fails the pass at its turn to be cut, once
            // the blocks before it were handed on.
            std::exception_ptr failed;
            protozero::data_view packed;
            {
                std::unique_lock lock{mutex};
                turn.wait(lock, [&] { return reading == k || stopped || ended; });
                if (stopped || ended)
                    return;
                try {
                    const auto next = blobs.next(u.type, u.blob);
                    if (!next) {
                        ended = true;
                        turn.notify_all();
                        return;
                    }
                    packed = *next;
                } catch (...) {
                    failed = std::current_exception();
                    ended = true;
                }
                ++reading;
                turn.notify_all();
            }
            if (!failed) {
                try {
                    unpack_block(k, packed, kinds, u);
                    unpacked(u);
                } catch (...) {
                    failed = std::current_exception();
                }
            }
            {
                std::unique_lock lock{mutex};
                turn.wait(lock, [&] { return cutting == k || stopped; });
                if (stopped)
                    return;
            }
            try {
                if (failed)
                    std::rethrow_exception(failed);
                cut_block(u, kinds, metadata, piece);
            } catch (...) {
                std::lock_guard lock{mutex};
                stopped = true;
                failure = std::current_exception();
                turn.notify_all();
                return;
            }
            u.blob.release();
            u.raw.release();
            std::lock_guard lock{mutex};
            ++cutting;
            turn.notify_all();
        }
    };
    std::thread second{take_turns, 1};
    take_turns(0);
    second.join();
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// An extract given in memory (always XML) parsed once, in the calling thread, for all passes:
// its header, and in `parsed` the buffers of all its objects, in the order of the file, with the
// parser's failure, if it failed after the header, behind the objects before it (a failure in
// the header is thrown). The general reader would start a thread to hand the bytes on and
// another to parse them for each pass; here the bytes are queued whole and the parsed buffers
// stay until the reader goes, no more than the extract the caller already holds in memory.
osmium::io::Header parse_in_memory(const osmium::io::File &file, Parsed &parsed) {
    namespace detail = osmium::io::detail;
    // The parser holds a pool for work it could hand off; the XML parser hands off none.
    static osmium::thread::Pool idle{1};
    detail::future_string_queue_type input{0, "raw_input"};
    detail::future_buffer_queue_type output{0, "parser_results"};
    if (file.buffer_size() != 0)
        detail::add_to_queue(input, std::string(file.buffer(), file.buffer_size()));
    detail::add_end_of_data_to_queue(input);
    std::promise<osmium::io::Header> header_promise;
    std::future<osmium::io::Header> header = header_promise.get_future();
    detail::parser_arguments args{idle,
                                  -1,
                                  input,
                                  output,
                                  header_promise,
                                  nullptr,
                                  osmium::osm_entity_bits::nwr,
                                  osmium::io::read_meta::yes,
                                  osmium::io::buffers_type::any,
                                  false};
    {
        // The parser names the thread it runs in as its own: the caller's name is given back.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        detail::XMLParser{args}.parse();
        pthread_setname_np(pthread_self(), name);
    }
    osmium::io::Header got = header.get();
    detail::queue_wrapper<osmium::memory::Buffer> results{output};
    try {
        while (osmium::memory::Buffer buffer = results.pop()) {
            // A buffer the parser outgrew comes as a chain of buffers, the oldest deepest.
            while (buffer.has_nested_buffers()) {
                std::unique_ptr<osmium::memory::Buffer> first = buffer.get_last_nested();
                if (first->committed() > 0)
                    parsed.buffers.push_back(std::move(*first));
            }
            if (buffer.committed() > 0)
                parsed.buffers.push_back(std::move(buffer));
        }
    } catch (...) {
        parsed.failure = std::current_exception();
    }
    return got;
}

// The objects of `kinds` of a parsed buffer handed to `each`: the buffer itself when it holds no
// others, else a copy of those objects.
void hand_on(osmium::memory::Buffer &buffer, osmium::osm_entity_bits::type kinds,
             const std::function<void(osmium::memory::Buffer &)> &each) {
    const auto wanted = [&](const osmium::memory::Item &item) {
        return (osmium::osm_entity_bits::from_item_type(item.type()) & kinds) != 0;
    };
    if (std::all_of(buffer.begin(), buffer.end(), wanted)) {
        each(buffer);
        return;
    }
    osmium::memory::Buffer part{buffer.committed(), osmium::memory::Buffer::auto_grow::yes};
    for (const auto &item : buffer)
        if (wanted(item))
            part.push_back(item);
    if (part.committed() > 0)
        each(part);
}

} // namespace

BlockReader::BlockReader(const Input &in, int threads)
    : source_(new Source{in, file_of(in), false, std::nullopt, {}, false, threads != 1, {}}) {
    Source &s = *source_;
    s.pbf = !in.data && s.file.format() == osmium::io::file_format::pbf &&
            s.file.compression() == osmium::io::file_compression::none;
    if (s.pbf) {
        PbfBlobs blobs{in.path};
        std::string type;
        Scratch blob;
        const auto header = blobs.next(type, blob);
        if (!header || type != "OSMHeader")
            throw osmium::pbf_error{"the file does not begin with a header block"};
        header_ = osmium::io::detail::decode_header(std::string(header->data(), header->size()));
        return;
    }
    if (in.data) {
        header_ = parse_in_memory(s.file, s.parsed);
        return;
    }
    s.pool.emplace(threads);
    osmium::io::Reader reader{s.file, osmium::osm_entity_bits::nothing, *s.pool};
    header_ = reader.header();
    reader.close();
}

BlockReader::~BlockReader() = default;

void BlockReader::read(osmium::osm_entity_bits::type kinds, bool metadata,
                       const std::function<void(osmium::memory::Buffer &)> &each) {
    const auto meta = metadata ? osmium::io::read_meta::yes : osmium::io::read_meta::no;
    Source &s = *source_;
    if (s.in.data) {
        for (auto &buffer : s.parsed.buffers)
            hand_on(buffer, kinds, each);
        if (s.parsed.failure)
            std::rethrow_exception(s.parsed.failure);
        return;
    }
    if (!s.pbf) {
        osmium::io::Reader reader{s.file, kinds, *s.pool, meta};
        while (osmium::memory::Buffer buffer = reader.read())
            each(buffer);
        reader.close();
        return;
    }
    if (!s.learnt)
        s.held.clear();
    if (!s.decoder_thread) {
        s.cut(kinds, metadata, [&](std::string &&piece) {
            decode_piece(piece, kinds, metadata,
                         [&](osmium::memory::Buffer &&buffer) { each(buffer); });
        });
        s.learnt = true;
        return;
    }
    // Two threads read, unpack and cut the blocks, another decodes the pieces, while this one
    // hands the buffers on: a few pieces and buffers wait between them, so that each runs ahead
    // of the next without holding much more of the extract at once.
    Ahead<std::string> pieces{kPiecesAhead};
    Ahead<osmium::memory::Buffer> decoded{kBuffersAhead};
    std::thread cutter([&] {
        try {
            s.cut_in_turns(kinds, metadata,
                           [&](std::string &&piece) { pieces.put(std::move(piece)); });
            pieces.finish(nullptr);
        } catch (...) {
            pieces.finish(std::current_exception());
        }
    });
    std::thread decoder([&] {
        try {
            while (auto piece = pieces.take())
                decode_piece(*piece, kinds, metadata, [&](osmium::memory::Buffer &&buffer) {
                    decoded.put(std::move(buffer));
                });
            pieces.rethrow();
            decoded.finish(nullptr);
        } catch (...) {
            pieces.cancel();
            decoded.finish(std::current_exception());
        }
    });
    try {
        while (auto buffer = decoded.take())
            each(*buffer);
    } catch (...) {
        decoded.cancel();
        decoder.join();
        cutter.join();
        throw;
    }
    decoder.join();
    cutter.join();
    decoded.rethrow();
    s.learnt = true;
}

} // namespace tessel::osm2img
