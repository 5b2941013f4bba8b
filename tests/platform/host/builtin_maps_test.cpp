// The maps the program carries: a device folder made new gets them in "\Morvex\" of its store,
// byte for byte as the build compiled them; a folder that exists is never written to.

#include "ce/device.h"
#include "host/builtin_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string as_text(std::span<const std::uint8_t> b) {
    return std::string(b.begin(), b.end());
}

class BuiltinMaps : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "tessel-maps-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        root_ = t;
    }
    void TearDown() override {
        ce::device::close();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(BuiltinMaps, AreTheMapsTheBuildCompiled) {
    const fs::path maps = TESSEL_MAPS_DIR;
    EXPECT_EQ(as_text(host::builtin_base_map()), slurp(maps / "ZORMBMAP.IMG"));
    EXPECT_EQ(as_text(host::builtin_detail_map()), slurp(maps / "ZORMSUPP.IMG"));
    EXPECT_NE(as_text(host::builtin_detail_map()).find("OpenStreetMap contributors"),
              std::string::npos);
}

TEST_F(BuiltinMaps, ANewDeviceGetsThemInItsStore) {
    const fs::path dir = root_ / "device";
    std::string error;
    ASSERT_TRUE(host::open_device_with_maps(dir, &error)) << error;
    EXPECT_EQ(ce::device::root(), dir);
    EXPECT_EQ(slurp(dir / "store" / "Morvex" / "ZORMBMAP.IMG"), as_text(host::builtin_base_map()));
    EXPECT_EQ(slurp(dir / "store" / "Morvex" / "ZORMSUPP.IMG"),
              as_text(host::builtin_detail_map()));
    // Nothing else was left behind.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir / "store" / "Morvex"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ZORMBMAP.IMG", "ZORMSUPP.IMG"}));
}

TEST_F(BuiltinMaps, AnExistingDeviceIsNeverWrittenTo) {
    const fs::path dir = root_ / "device";
    // A device whose user replaced the detailed map and removed the base map.
    fs::create_directories(dir / "store" / "Morvex");
    std::ofstream(dir / "store" / "Morvex" / "ZORMSUPP.IMG") << "the user's own map";
    ASSERT_TRUE(host::open_device_with_maps(dir));
    EXPECT_EQ(slurp(dir / "store" / "Morvex" / "ZORMSUPP.IMG"), "the user's own map");
    EXPECT_FALSE(fs::exists(dir / "store" / "Morvex" / "ZORMBMAP.IMG"));
    // Even an empty folder is the user's.
    ce::device::close();
    const fs::path empty = root_ / "empty";
    fs::create_directories(empty);
    ASSERT_TRUE(host::open_device_with_maps(empty));
    EXPECT_FALSE(fs::exists(empty / "store" / "Morvex" / "ZORMSUPP.IMG"));
}

TEST_F(BuiltinMaps, AFolderThatCannotBeMadeIsRefused) {
    std::ofstream(root_ / "a-file") << "x";
    std::string error;
    EXPECT_FALSE(host::open_device_with_maps(root_ / "a-file" / "device", &error));
    EXPECT_NE(error.find("a-file"), std::string::npos);
}

} // namespace
