// Running the compiler: the same bytes from every run whatever the number of reader threads, and
// one message, a non-zero exit and nothing half-written for a damaged extract, a bad option or
// an output folder it cannot write.

#include "osm2img_fixture.h"

#include <fstream>

namespace {

using namespace osm2img_test;

// The manifest is compared byte for byte like the maps, though the runs write to different folders
// with different thread counts, so neither of the two may show in its text.
const char *const kFiles[] = {"ZORMBMAP.IMG", "ZORMSUPP.IMG", "manifest.json"};

// The result is compared with what maps_dir() holds, so an option changed here has to change in
// that build as well, or the bytes differ for a reason that has nothing to do with threads.
std::vector<std::string> monaco_args(const fs::path &out, const std::string &threads) {
    return {"--out",  out.string(), "--poly", monaco_poly().string(), "--name",
            "Monaco", "--threads",  threads,  monaco_pbf().string()};
}

// The program's maps as the build compiles them: Monaco in tiles, then Harrisburg, whose
// extract is read while Monaco's maps are built unless one thread is asked for.
std::vector<std::string> products_args(const fs::path &out, const std::string &threads) {
    const fs::path osm = source_dir() / "data" / "osm";
    // The order counts: an extract's options stand before its path. The name, outline and tiles
    // ahead of the first path are Monaco's, those after it Harrisburg's.
    return {"--out",
            out.string(),
            "--threads",
            threads,
            "--road-refs",
            "--poly",
            monaco_poly().string(),
            "--name",
            "Monaco",
            "--tiles",
            "2x1",
            monaco_pbf().string(),
            "--name",
            "Harrisburg",
            "--country",
            "United States",
            "--region",
            "Pennsylvania",
            "--region-level",
            "4",
            (osm / "harrisburg.osm.pbf").string()};
}

// Both runs are compared with the maps built beforehand rather than with each other, so a
// difference shows which thread count departs from the build.
TEST(Runs, EveryRunGivesTheSameBytesWithOneOrEightReaderThreads) {
    const struct {
        const char *what;
        std::vector<std::string> (*args)(const fs::path &, const std::string &);
        fs::path built;
    } kRuns[] = {{"Monaco", monaco_args, maps_dir()},
                 {"the program's maps", products_args, products_dir()}};
    for (const auto &r : kRuns) {
        SCOPED_TRACE(r.what);
        TempDir one, eight;
        ASSERT_EQ(run_osm2img(r.args(one.path, "1")).status, 0);
        ASSERT_EQ(run_osm2img(r.args(eight.path, "8")).status, 0);
        for (const char *f : kFiles) {
            SCOPED_TRACE(f);
            const Bytes built = read_bytes(r.built / f);
            // Two empty results would compare equal and prove nothing, so an empty reference ends
            // the test.
            ASSERT_FALSE(built.empty());
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images into
            // the log.
            EXPECT_TRUE(read_bytes(one.path / f) == built);
            EXPECT_TRUE(read_bytes(eight.path / f) == built);
        }
    }
}

// The folder holds exactly the files named, with the bytes given.
void expect_folder(const fs::path &dir, const std::map<std::string, std::string> &files) {
    std::map<std::string, std::string> have;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        // Indexing creates the entry even when a file has no bytes, so an empty leftover still
        // shows up in the comparison.
        have[e.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(have, files);
}

// One line that names the fault.
void expect_one_message(const RunResult &r, const std::string &part) {
    // rfind with start 0 can match at the very front alone, which makes it a test for the prefix.
    EXPECT_EQ(r.err.rfind("osm2img: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The old map has to survive each refused run unchanged, and no new file may appear beside it.
TEST(Runs, BadInputLeavesWhatWasThereAndSaysWhy) {
    TempDir dir;
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // compiler starts.
    std::ofstream(out / "ZORMSUPP.IMG") << "yesterday's map";
    const std::map<std::string, std::string> before = {{"ZORMSUPP.IMG", "yesterday's map"}};

    // A cut-off extract.
    const Bytes pbf = read_bytes(monaco_pbf());
    const fs::path cut = dir.path / "cut.osm.pbf";
    // Half of a real extract begins with valid blocks, so the failure can come after reading has
    // begun.
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char *>(pbf.data()),
               static_cast<std::streamsize>(pbf.size() / 2));
    const fs::path garbage = dir.path / "garbage.osm";
    std::ofstream(garbage) << "<osm><node id='1' lat='43.7' lon='7.4'><tag k='a'";
    const fs::path bad_poly = dir.path / "bad.poly";
    std::ofstream(bad_poly) << "name\n1\n   7.4 forty-three\nEND\nEND\n";

    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const Case cases[] = {
        {{"--out", out.string(), cut.string()}, "cannot read"},
        {{"--out", out.string(), garbage.string()}, "cannot read"},
        {{"--out", out.string(), (dir.path / "none.osm.pbf").string()}, "cannot read"},
        {{"--out", out.string(), "--poly", bad_poly.string(), monaco_pbf().string()},
         "not a polygon file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = run_osm2img(c.args);
        EXPECT_EQ(r.status, 1);
        expect_one_message(r, c.says);
        expect_folder(out, before);
    }
}

TEST(Runs, AnOutputFolderThatCannotBeWrittenGetsNothing) {
    TempDir dir;
    const fs::path file = dir.path / "a-file";
    std::ofstream(file) << "x";
    // The folder would have to lie beneath a regular file, which fails whatever rights the user
    // has, unlike a folder made read-only.
    const RunResult r = run_osm2img({"--out", (file / "out").string(), monaco_pbf().string()});
    EXPECT_EQ(r.status, 1);
    expect_one_message(r, "cannot create");
    expect_folder(dir.path, {{"a-file", "x"}});
}

TEST(Runs, BadOptionsAreRefusedWithTheUsage) {
    // x.osm does not exist, yet status 2 is expected and not the 1 of an unreadable extract:
    // options are judged before input is opened.
    const std::vector<std::string> cases[] = {
        {},
        {"--bogus", "x.osm"},
        {"--threads", "many", "x.osm"},
        {"--number", "-5", "x.osm"},
        {"--number", "0", "x.osm"}, // map key 0 means no map
        {"--out"},
        {"--tiles", "0x1", "x.osm"},
        {"--tiles", "2", "x.osm"},
        {"x.osm", "--name", "X"}, // an extract option with no extract after it
    };
    for (const auto &args : cases) {
        const RunResult r = run_osm2img(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("osm2img: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: osm2img"), std::string::npos) << r.err;
    }
}

} // namespace
