/*
 * Support code for tests of the osm2img program: it runs the program as a child process, takes its
 * output apart and gives the tests plain values to compare. OSM objects are flattened to text
 * lines, so one reader's pass can be checked against another's. The MapsTest part puts two
 * finished images into a store, lists their maps and opens them through the mdb calls. The tests
 * then pick a map with open() and query it with walk() or areas_at(), which share the context ctx_
 * and the point buffer buf_.
 */
#include "osm2img_fixture.h"

#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; it is handed to posix_spawn so that the
// child gets the environment of the test.
extern char **environ;

namespace osm2img_test {

fs::path source_dir() {
    return TESSEL_SOURCE_DIR;
}
fs::path maps_dir() {
    return fs::path(TESSEL_MAPS_DIR) / "monaco";
}

fs::path products_dir() {
    return TESSEL_MAPS_DIR;
}
fs::path monaco_pbf() {
    return source_dir() / "data" / "osm" / "monaco.osm.pbf";
}
fs::path monaco_poly() {
    return source_dir() / "data" / "osm" / "monaco.poly";
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
    // and the path is taken from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "osm2img-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal through ec, so the destructor does not
    // throw for it during stack unwinding.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Runs the program to its end and returns its exit status with all it wrote to stderr. If the
// spawn fails, status keeps the value RunResult starts with and err is empty.
RunResult run_osm2img(const std::vector<std::string> &args) {
    TempDir dir;
    const fs::path err = dir.path / "stderr";
    std::vector<std::string> all = {OSM2IMG_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings inside all, so that vector must not grow or change from
    // here until the spawn.
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Stderr goes to a file rather than a pipe, so a child that writes a lot cannot block while
    // the parent waits for it.
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    RunResult r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // A signal caught by the test process can interrupt waitpid; without the retry the exit
        // status would be lost.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A death by signal is reported the way shells do it: signal 11 gives 139.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream in(err);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

Bytes read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

json read_json(const fs::path &p) {
    std::ifstream in(p);
    return json::parse(in);
}

// Reads a file on first request and hands out the kept copy after that. References into a std::map
// stay valid as others are added, so callers may hold them. A file rewritten after its first read
// still gives the old bytes.
const Bytes &kept_bytes(const fs::path &p) {
    static std::map<fs::path, Bytes> kept;
    const auto it = kept.find(p);
    return it != kept.end() ? it->second : kept.emplace(p, read_bytes(p)).first->second;
}

const json &kept_json(const fs::path &p) {
    static std::map<fs::path, json> kept;
    const auto it = kept.find(p);
    return it != kept.end() ? it->second : kept.emplace(p, read_json(p)).first->second;
}

// Returns the content of each listed subfile under its name and extension. Numbers in the image
// are little-endian; le() reads through at(), so a header field beyond the end throws.
std::map<std::string, Bytes> container_subfiles(const Bytes &img) {
    auto le = [&](std::size_t at, unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= std::uint32_t{img.at(at + i)} << (8 * i);
        return v;
    };
    const std::size_t base = std::size_t{le(446 + 8, 4)} * 512;
    // The block size is stored as a shift of 512: a byte of 3 gives 4096.
    const std::size_t block = std::size_t{512} << img.at(base + 98);
    std::map<std::string, Bytes> out;
    std::map<std::string, std::uint32_t> sizes;
    // Directory entries, one a sector, until the first one never used.
    for (std::size_t e = base + std::size_t{img.at(base + 64)} * 512;
         e + 512 <= img.size() && img[e] == 1; e += 512) {
        std::string name(reinterpret_cast<const char *>(&img[e + 1]), 8);
        std::string ext(reinterpret_cast<const char *>(&img[e + 9]), 3);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        const std::string key = name + "." + ext;
        // A subfile too long for one entry continues in further entries with the same key. The
        // entry with zero here carries the total size, and the blocks are appended in directory
        // order.
        if (img[e + 17] == 0)
            sizes[key] = le(e + 12, 4);
        Bytes &b = out[key];
        // 240 block numbers of two bytes, starting at byte 32, fill the 512-byte entry exactly.
        for (unsigned i = 0; i < 240; ++i) {
            const std::uint32_t blk = le(e + 32 + 2 * i, 2);
            if (blk == 0xFFFF)
                break;
            // Block numbers count from base: with base 1024 and blocks of 4096, block 3 starts at
            // 13312.
            const std::size_t at = base + blk * block;
            b.insert(b.end(), img.begin() + static_cast<long>(at),
                     img.begin() + static_cast<long>(std::min(at + block, img.size())));
        }
    }
    // Whole blocks were gathered, so the tail is cut here: a subfile of 5000 bytes in two blocks
    // of 4096 shrinks from 8192 to 5000.
    for (auto &[key, b] : out)
        b.resize(sizes[key]);
    return out;
}

// Scales degrees so that 180 would be 2^31: 90 gives 1073741824 and -180 gives -2147483648. The
// input must stay below +180 to fit in 32 signed bits.
std::int32_t sc(double degrees) {
    return static_cast<std::int32_t>(std::lround(degrees * 2147483648.0 / 180.0));
}

// Writes an object as one line, with tags, node references and members in stored order, so a
// change of order counts as a difference. Locations are printed as osmium's integers, free of
// rounding: longitude 7.4 appears as 74000000.
std::string describe(const osmium::OSMObject &o) {
    std::ostringstream s;
    s << osmium::item_type_to_char(o.type()) << o.id() << " v" << o.version() << " c"
      << o.changeset() << " t" << o.timestamp().seconds_since_epoch() << " i" << o.uid() << " u"
      << o.user() << " " << o.visible();
    for (const auto &t : o.tags())
        s << " " << t.key() << "=" << t.value();
    if (o.type() == osmium::item_type::node) {
        const auto &l = static_cast<const osmium::Node &>(o).location();
        s << " @" << l.x() << "," << l.y();
    } else if (o.type() == osmium::item_type::way) {
        for (const auto &n : static_cast<const osmium::Way &>(o).nodes())
            s << " n" << n.ref();
    } else if (o.type() == osmium::item_type::relation) {
        for (const auto &m : static_cast<const osmium::Relation &>(o).members())
            s << " " << osmium::item_type_to_char(m.type()) << m.ref() << "/" << m.role();
    }
    return s.str();
}

std::vector<std::string> described(osmium::io::Reader &reader) {
    std::vector<std::string> all;
    while (osmium::memory::Buffer b = reader.read())
        for (const auto &o : b.select<osmium::OSMObject>())
            all.push_back(describe(o));
    reader.close();
    return all;
}

// Compares a pass with the wanted lines by position. The counter i lives outside the callback
// because objects arrive in several buffers. Mismatches are all counted but only the first three
// are printed; objects missing at the end show up in the final size check.
void expect_pass_gives(tessel::osm2img::BlockReader &blocks, osmium::osm_entity_bits::type kinds,
                       bool metadata, const std::vector<std::string> &want) {
    std::size_t i = 0, wrong = 0;
    blocks.read(kinds, metadata, [&](osmium::memory::Buffer &b) {
        for (const auto &o : b.select<osmium::OSMObject>()) {
            if (i >= want.size() || describe(o) != want[i])
                if (++wrong <= 3)
                    ADD_FAILURE() << "object " << i << ": " << describe(o) << "\n want "
                                  << (i < want.size() ? want[i] : "nothing");
            ++i;
        }
    });
    EXPECT_EQ(i, want.size());
    EXPECT_EQ(wrong, 0u);
}

void MapsTest::SetUp() {
    FilTest::SetUp();
    mdb_lst_clear();
}

// The map is closed and the list emptied before the base class takes down what lies beneath them.
void MapsTest::TearDown() {
    mdb_map_close(ctx_.get());
    mdb_lst_clear();
    FilTest::TearDown();
}

// Works in two rounds: the maps are listed and opened once to obtain their summaries, then listed
// again with these filled in. The ASSERT macros leave only this function, so a caller must check
// for a fatal failure itself. lists_ and sets_ must be empty on entry, as they are indexed by slot
// - 1 later.
void MapsTest::load(const fs::path &folder, const std::vector<std::string> &more) {
    using namespace tessel::mapimg;
    put_in_store(device_, Kind::Base, read_bytes(folder / "ZORMBMAP.IMG"));
    put_in_store(device_, Kind::Supplementary, read_bytes(folder / "ZORMSUPP.IMG"));
    fil_open_image(1, true);
    fil_open_image(2, true);
    // Each container holds one map; its subfiles are found by their extensions, and the map is
    // listed with the directory positions of its subfiles, as the map list builder does.
    for (const unsigned slot : {1u, 2u}) {
        Layout layout;
        layout.parts.resize(1);
        std::string name;
        std::vector<std::string> exts = {"TRE", "LBL", "RGN"};
        exts.insert(exts.end(), more.begin(), more.end());
        for (const std::string &ext : exts) {
            fil_sub_hdl *h = nullptr;
            const std::string pattern = std::to_string(slot) + ":????????." + ext;
            ASSERT_EQ(fil_sub_open(&h, pattern.c_str(), FIL_NO_HINT), FIL_OK) << pattern;
            name.assign(h->name, 8);
            layout.parts[0].entries.push_back({name + "." + ext, 0, h->dir_pos});
            fil_sub_close(&h);
        }
        ListedMap m;
        m.name = name;
        // The map name must start with digits, or stoul throws: "00000042" gives the key 42.
        m.key = static_cast<std::uint32_t>(std::stoul(name));
        lists_.push_back(map_list_record({m}, layout));
        sets_.push_back(map_set_record({m}, {true}));
        ASSERT_GE(mdb_lst_link(slot, lists_.back().data(), lists_.back().size(),
                               sets_.back().data(), sets_.back().size()),
                  0);
    }
    // The summaries the readers make of them.
    for (const unsigned slot : {1u, 2u}) {
        const mdb_map_id id = slot == 1 ? kBaseId : kDetailId;
        ASSERT_EQ(mdb_map_open(ctx_.get(), id), 0);
        mdb_map_info info{};
        ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
        // The summary is packed into the record in place, at byte 76, so the record keeps its
        // length for the second linking.
        mdb_map_info_pack(info, lists_[slot - 1].data() + 48 + 28);
        mdb_map_close(ctx_.get());
    }
    mdb_lst_clear();
    for (const unsigned slot : {1u, 2u})
        ASSERT_GE(mdb_lst_link(slot, lists_[slot - 1].data(), lists_[slot - 1].size(),
                               sets_[slot - 1].data(), sets_[slot - 1].size()),
                  0);
}

void MapsTest::open(unsigned slot) {
    ASSERT_EQ(mdb_map_open(ctx_.get(), slot == 1 ? kBaseId : kDetailId), 0);
}

// Collects all lines, areas and points of the open map at one level, keyed by kind and object id.
// The three passes reuse buf_ for coordinates, so take() copies the points before the next call
// overwrites them.
MapsTest::Walk MapsTest::walk(std::uint8_t level) {
    Walk out;
    ctx_->level = level;
    const unsigned max = static_cast<unsigned>(buf_.size());
    auto take = [&](int kind, const mdb_rgn_obj &o, bool dir) {
        Walked w;
        w.kind = kind;
        w.type = o.type;
        w.subtype = o.subtype;
        w.label = o.label;
        w.dir = dir;
        if (kind == MDB_POINTS) {
            w.pts = {{o.lat, o.lon}};
            w.bounds = {o.lat, o.lon, o.lat, o.lon};
        } else {
            w.pts.assign(o.points, o.points + o.count);
            w.bounds = o.bounds;
        }
        EXPECT_TRUE(out[kind].emplace(o.id, w).second)
            << "object " << std::hex << o.id << " met twice";
    };
    int rc = 0;
    mdb_rgn_ref_obj ref{};
    ref.obj.points = buf_.data();
    for (rc = mdb_rgn_line_first(ctx_.get(), &ref, max, nullptr); rc == 0;
         rc = mdb_rgn_line_next(ctx_.get(), &ref, max, nullptr))
        take(MDB_LINES, ref.obj, ref.dir != 0);
    // Code 3 is the expected end of a pass; another nonzero code also stops the loop but fails the
    // test here.
    EXPECT_EQ(rc, 3);
    mdb_rgn_obj o{};
    o.points = buf_.data();
    for (rc = mdb_rgn_first(ctx_.get(), &o, max, nullptr); rc == 0;
         rc = mdb_rgn_next(ctx_.get(), &o, max, nullptr))
        take(MDB_AREAS, o, false);
    EXPECT_EQ(rc, 3);
    for (rc = mdb_rgn_pnt_first(ctx_.get(), &o, 0, nullptr); rc == 0;
         rc = mdb_rgn_pnt_next(ctx_.get(), &o, 0, nullptr))
        take(MDB_POINTS, o, false);
    EXPECT_EQ(rc, 3);
    return out;
}

unsigned MapsTest::areas_at(std::uint8_t level, std::uint16_t type, double lon, double lat) {
    ctx_->level = level;
    const std::uint16_t types[1] = {type};
    const mdb_type_filt filter{types, 1, 1, nullptr};
    // The filter is a local object, so the pointer to it must be cleared again before returning;
    // otherwise later calls on ctx_ would follow a dangling pointer.
    ctx_->iter[MDB_AREAS].type_filter = &filter;
    const utl_pos_sc pt{sc(lat), sc(lon)};
    mdb_rgn_obj o{};
    o.points = buf_.data();
    std::uint32_t ids[8];
    mdb_area_at_pt(ctx_.get(), &pt, &o, static_cast<unsigned>(buf_.size()), ids, nullptr, 8);
    ctx_->iter[MDB_AREAS].type_filter = nullptr;
    unsigned n = 0;
    // Slots holding 0xFFFFFFFF count as unused. With room for eight ids, the result cannot exceed
    // 8.
    for (const auto id : ids)
        n += id != 0xFFFFFFFFu;
    return n;
}

// Compiles a small OSM document given as text. The result owns the temporary folder, so the output
// files last as long as the caller keeps it. After a failed run the manifest is left unset, and
// run tells the reason.
std::unique_ptr<Compiled> compile_xml(const std::string &xml,
                                      const std::vector<std::string> &options) {
    auto c = std::make_unique<Compiled>();
    const fs::path in = c->dir.path / "case.osm";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(in) << xml;
    std::vector<std::string> args = {"--out", (c->dir.path / "out").string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in.string());
    c->run = run_osm2img(args);
    if (c->run.status == 0)
        c->manifest = read_json(c->dir.path / "out" / "manifest.json")["extracts"][0];
    return c;
}

// UTF-8 into code page 1252 through ICU's converter; a character the code page lacks becomes
// the first character of its canonical decomposition. Then upper case by a table made from ICU's
// case mapping of each byte of the code page.
std::string reference_label(const std::string &utf8) {
    UErrorCode st = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("windows-1252", &st);
    // With the stop callback an unmappable character is an error; ICU's default would write a
    // substitute and report success, and the fallback below would not be reached.
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(st);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    std::string out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        // Control characters become spaces, so each code point still yields exactly one byte.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            c = ' ';
        char b[4];
        UErrorCode e = U_ZERO_ERROR;
        icu::UnicodeString one(c);
        int32_t n = ucnv_fromUChars(cnv, b, 4, one.getBuffer(), one.length(), &e);
        // For example, U+0151 is not in the code page; it decomposes to "o" and an accent, and the
        // "o" is kept. A character with no decomposition, or whose base is also missing, becomes a
        // question mark.
        if (U_FAILURE(e) || n != 1) {
            icu::UnicodeString d;
            nfd->getDecomposition(c, d);
            e = U_ZERO_ERROR;
            icu::UnicodeString base(d.length() ? d.char32At(0) : UChar32('?'));
            n = ucnv_fromUChars(cnv, b, 4, base.getBuffer(), base.length(), &e);
            if (U_FAILURE(e) || n != 1)
                b[0] = '?';
        }
        out += b[0];
    }
    // The upper-case table of the code page.
    static const std::array<char, 256> upper = [&] {
        std::array<char, 256> t{};
        UErrorCode e2 = U_ZERO_ERROR;
        UConverter *c2 = ucnv_open("windows-1252", &e2);
        ucnv_setFromUCallBack(c2, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e2);
        for (unsigned v = 0; v < 256; ++v) {
            t[v] = static_cast<char>(v);
            const char in = static_cast<char>(v);
            UChar w[2];
            UErrorCode e = U_ZERO_ERROR;
            if (ucnv_toUChars(c2, w, 2, &in, 1, &e) != 1 || U_FAILURE(e))
                continue;
            const UChar up = static_cast<UChar>(u_toupper(w[0]));
            char b[4];
            e = U_ZERO_ERROR;
            if (ucnv_fromUChars(c2, b, 4, &up, 1, &e) == 1 && U_SUCCESS(e))
                t[v] = b[0];
        }
        ucnv_close(c2);
        return t;
    }();
    ucnv_close(cnv);
    // The cast matters where char is signed: 0xE9 would otherwise be a negative index.
    for (auto &ch : out)
        ch = upper[static_cast<unsigned char>(ch)];
    return out;
}

} // namespace osm2img_test
