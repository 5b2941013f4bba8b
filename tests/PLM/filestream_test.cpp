// PLM_FileStream.

#include "PLM/PLM_FileStream.h"
#include "TXT/txt.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// With this mode a missing file makes the open fail, and a write through the handle is refused.
constexpr std::uint8_t kReadExisting = 0x14;
// Opening in this mode empties a file that is already there, even if nothing is written before the
// close.
constexpr std::uint8_t kWriteNew = 0x8C;
constexpr std::uint8_t kAppend = PLM_FILE_WRITE | PLM_FILE_APPEND;

class FileStream : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        // Written anew for each test. The tests count on these eight bytes: reading four leaves
        // four, and an append lands at offset 8.
        device.write_file(u"\\Morvex\\a.bin", "12345678");
    }
    // Opens, or fails the test.
    HANDLE open(const char *path, std::uint8_t mode) {
        // A failed expectation does not stop the helper, so the test goes on with whatever handle
        // the open left here.
        HANDLE h = nullptr;
        EXPECT_TRUE(PLM_file_strm_opn(&h, path, mode)) << path;
        return h;
    }

    tessel::test::Device device;
};

TEST_F(FileStream, CreateReplacesAnExistingFileWithAnEmptyOne) {
    HANDLE h = open("\\Morvex\\a.bin", kWriteNew);
    PLM_file_strm_cls(h);
    EXPECT_EQ(device.read_file(u"\\Morvex\\a.bin"), "");
}

TEST_F(FileStream, ReadingOpensOnlyAnExistingFile) {
    HANDLE h = nullptr;
    EXPECT_FALSE(PLM_file_strm_opn(&h, "\\Morvex\\missing.bin", kReadExisting));
    // The failed open replaces the null put in above, so a caller must test for this value and not
    // for null.
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    PLM_file_strm_cls(h); // ignored

    h = open("\\Morvex\\a.bin", kReadExisting);
    char buffer[8];
    EXPECT_TRUE(PLM_file_strm_rd(h, buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "1234");
    // A read is all or nothing: eight bytes asked for with four left is a failure, not a short
    // read.
    EXPECT_FALSE(PLM_file_strm_rd(h, buffer, 8)) << "only 4 bytes are left";
    EXPECT_FALSE(PLM_file_strm_wrt(h, "x", 1)) << "opened for reading only";
    PLM_file_strm_cls(h);
}

TEST_F(FileStream, AnOpenFileCannotBeOpenedAgain) {
    HANDLE h = open("\\Morvex\\a.bin", kReadExisting);
    HANDLE second = nullptr;
    EXPECT_FALSE(PLM_file_strm_opn(&second, "\\Morvex\\a.bin", kReadExisting));
    EXPECT_FALSE(PLM_file_strm_opn(&second, "\\Morvex\\a.bin", kWriteNew));
    PLM_file_strm_cls(h);
    // The same path opens again once the first handle is closed, so the refusals above came from
    // that handle.
    second = open("\\Morvex\\a.bin", kReadExisting);
    PLM_file_strm_cls(second);
}

TEST_F(FileStream, AppendWritesBehindTheEnd) {
    HANDLE h = open("\\Morvex\\a.bin", kAppend);
    EXPECT_TRUE(PLM_file_strm_wrt(h, "9", 1));
    PLM_file_strm_cls(h);
    EXPECT_EQ(device.read_file(u"\\Morvex\\a.bin"), "123456789");

    // Without the append flag writing starts at offset 0 and the rest stays: "ab" over "123456789"
    // gives "ab3456789".
    h = open("\\Morvex\\a.bin", PLM_FILE_READ_WRITE);
    EXPECT_TRUE(PLM_file_strm_wrt(h, "ab", 2));
    PLM_file_strm_cls(h);
    EXPECT_EQ(device.read_file(u"\\Morvex\\a.bin"), "ab3456789");
}

TEST_F(FileStream, FailedWriteIsLogged) {
    HANDLE h = open("\\Morvex\\a.bin", kWriteNew);
    // Less than the 300 bytes written below, so the write fails with 112, the Win32 code for a
    // full disk.
    device.set_free_space(200);
    const std::string big(300, 'x');
    EXPECT_FALSE(PLM_file_strm_wrt(h, big.data(), 300));
    PLM_file_strm_cls(h);
    EXPECT_NE(device.read_file(u"\\Morvex\\ERRLOG.TXT")
                  .find("PLM_file_strm_wrt: Error 112 writing 300 bytes to file.\r\n"),
              std::string::npos);
}

} // namespace
