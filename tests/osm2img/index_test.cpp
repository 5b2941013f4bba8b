// The search lists of the compiled maps of Monaco, read back with the tests' own decoder and the
// map database's readers: the sorted road list of each map names every labelled road once, in the
// order of the map's sort table.

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_srt.h"
#include "osm2img_fixture.h"
#include "support/idxdec/idxdec.h"

#include <set>

namespace {

using namespace osm2img_test;
namespace idx = tessel::test::idxdec;

class Index : public MapsTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const RunResult r =
            run_osm2img({"--out", dir_->path.string(), "--poly", monaco_poly().string(), "--name",
                         "Monaco", "--road-refs", monaco_pbf().string()});
        ASSERT_EQ(r.status, 0) << r.err;
        manifest_ = new json(read_json(dir_->path / "manifest.json"));
    }
    static void TearDownTestSuite() {
        delete manifest_;
        delete dir_;
    }
    void SetUp() override {
        MapsTest::SetUp();
        load(dir_->path, {"NET", "NOD", "SRT"});
    }

    // The whole of the open map's subfile with the extension.
    Bytes subfile(unsigned slot, const char *ext) {
        fil_sub_hdl *h = nullptr;
        const std::string pattern = std::to_string(slot) + ":????????." + ext;
        EXPECT_EQ(fil_sub_open(&h, pattern.c_str(), FIL_NO_HINT), FIL_OK) << pattern;
        if (!h)
            return {};
        Bytes out(h->size);
        for (std::uint32_t at = 0; at < out.size(); at += 0x8000) {
            const auto n =
                static_cast<std::uint16_t>(std::min<std::size_t>(0x8000, out.size() - at));
            EXPECT_EQ(mdb_sub_read_at(h, at, out.data() + at, n), 0);
        }
        fil_sub_close(&h);
        return out;
    }
    std::string label_at(mdb_lbl_ref ref) {
        char text[256] = {};
        EXPECT_EQ(mdb_lbl_read(ctx_.get(), ref, text, sizeof text, MDB_LBL_O_RAW), 0);
        return text;
    }

    static TempDir *dir_;
    static json *manifest_;
};
TempDir *Index::dir_ = nullptr;
json *Index::manifest_ = nullptr;

TEST_F(Index, EachMapListsEveryLabelledRoadOnceInSortOrder) {
    for (const unsigned slot : {1u, 2u}) {
        SCOPED_TRACE(slot == 1 ? "base map" : "detailed map");
        open(slot);
        const Bytes net = subfile(slot, "NET");
        const auto sorted = idx::sorted_roads(net);
        ASSERT_GT(sorted.size(), 10u);
        std::vector<std::string> names;
        std::set<std::uint32_t> roads, labels;
        for (const auto &e : sorted) {
            EXPECT_TRUE(roads.insert(e.road).second) << "road listed twice: " << e.road;
            const idx::AddrRoad r = idx::road_addresses(net, e.road, {});
            ASSERT_LT(e.label, r.label_refs.size());
            labels.insert(r.label_refs[e.label]);
            names.push_back(label_at(r.label_refs[e.label]));
            EXPECT_FALSE(names.back().empty());
        }
        // In the order of the names the finders compare: a label without the road numbers
        // behind its alternative-name mark, so that a numbered way of a street lies among its
        // other ways.
        const auto searched = [](const std::string &label) {
            return label.substr(0, label.find('\x1D'));
        };
        for (std::size_t i = 1; i < names.size(); ++i)
            EXPECT_LE(mdb_srt_cmp(&ctx_->srt, searched(names[i - 1]).c_str(),
                                  searched(names[i]).c_str(), 1000, 8),
                      0)
                << names[i - 1] << " | " << names[i];
        // The readers' summary of the map says it has a sorted road list.
        mdb_map_info info{};
        ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
        EXPECT_TRUE(info.flags & 4);
        if (slot == 2) {
            // Every name of a road on the detailed map is in the list (each text is stored once,
            // so distinct names are distinct label references).
            std::set<std::string> want;
            for (const auto &o : (*manifest_)["extracts"][0]["objects"])
                if (o["what"] == "road" && o.contains("detail") && o.contains("label") &&
                    !o["label"].get<std::string>().empty())
                    want.insert(o["label"].get<std::string>());
            EXPECT_EQ(labels.size(), want.size());
        }
        mdb_map_close(ctx_.get());
    }
}

} // namespace
