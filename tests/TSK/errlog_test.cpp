/*
 * Checks what err_log writes: a header with time, free memory and version, then the message and a
 * line end. The fixture pins the clock and the memory figure, so whole entries can be compared as
 * text. The remaining tests cover the size limits and a file that cannot be opened.
 */
#include "task_fixture.h"

namespace {

class ErrLog : public TaskLayer {
protected:
    void SetUp() override {
        TaskLayer::SetUp();
        // 5 March 2004, 07:08:09 on the device's clock, 12345678 bytes of memory free.
        ce::clock::use_virtual(1000, 1078470489000);
        device->set_time_zone(tessel::test::TimeZone{});
        // 12345678 / 1024 is 12056.3, which the header shows cut down as 12056KB.
        device->set_available_memory(12345678);
    }
    static std::string filler(std::size_t n) {
        std::string s(n, 'x');
        for (std::size_t i = 0; i < n; i += 100)
            s[i] = static_cast<char>('A' + (i / 100) % 26); // so that a shifted copy shows
        return s;
    }
};

TEST_F(ErrLog, MissingFileIsCreatedWithHeaderAndMessage) {
    err_log("Forced termination of background thread %s.", "NAV main");
    EXPECT_EQ(log_text(), "[3/5/04 07:08:09 12056KB 2.90]\r\n"
                          "Forced termination of background thread NAV main.\r\n");
    err_log("second");
    EXPECT_EQ(log_count("[3/5/04 07:08:09 12056KB 2.90]\r\n"), 2);
    EXPECT_EQ(log_text().substr(log_text().size() - 8), "second\r\n");
}

TEST_F(ErrLog, FileIsCutToItsNewest307200BytesOnceItPasses512000) {
    const std::string entry = "[3/5/04 07:08:09 12056KB 2.90]\r\nnew\r\n";
    // Exactly 512000 bytes are still left alone; one byte more triggers the cut. The old text is
    // cut before the new entry is added, so the file ends up at 307200 bytes plus the entry.
    for (std::size_t size : {512000u, 512001u, 600000u}) {
        SCOPED_TRACE(size);
        const std::string old = filler(size);
        write_log(old);
        err_log("new");
        if (size <= 512000)
            EXPECT_EQ(log_text(), old + entry);
        else
            EXPECT_EQ(log_text(), old.substr(size - 307200) + entry);
    }
}

TEST_F(ErrLog, OverLongMessageIsCut) {
    const std::string long_text(3000, 'y');
    err_log("%s", long_text.c_str());
    const std::string text = log_text();
    const std::string header = "[3/5/04 07:08:09 12056KB 2.90]\r\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    // With the line end the message part comes to 1021 + 2 = 1023 characters.
    EXPECT_EQ(text.substr(header.size()), std::string(1021, 'y') + "\r\n");
}

TEST_F(ErrLog, EntryIsDroppedWhenTheFileCannotBeOpened) {
    remove_data_folder();
    err_log("lost");
    EXPECT_EQ(log_text(), "");
}

} // namespace
