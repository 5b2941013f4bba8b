/*
 * Sets up the device and its data folder before a test, starts task control and the semaphores on
 * top of them, and takes it all down afterwards. Tasks are killed first, then task memory is freed
 * and the semaphores are deleted; the device goes last.
 */
#include "task_fixture.h"

#include "ce/files.h"

#include <thread>

namespace {
constexpr const char16_t *kLog = u"\\Morvex\\ERRLOG.TXT";
}

void DeviceFolder::SetUp() {
    device = std::make_unique<tessel::test::Device>();
    ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr));
}

void DeviceFolder::TearDown() {
    device.reset();
}

void TaskLayer::SetUp() {
    DeviceFolder::SetUp();
    tsk_ctrl_init();
    tsk_sem_init();
}

void TaskLayer::TearDown() {
    tsk_kill_all();
    tsk_mem_free_all();
    tsk_sem_term();
    DeviceFolder::TearDown();
}

std::string DeviceFolder::log_text() {
    return device->read_file(kLog);
}

int DeviceFolder::log_count(const std::string &text_part) {
    const std::string text = log_text();
    int n = 0;
    // The search resumes one character on, so overlapping hits count too: "aa" occurs twice in
    // "aaa".
    for (auto pos = text.find(text_part); pos != std::string::npos;
         pos = text.find(text_part, pos + 1))
        ++n;
    return n;
}

void DeviceFolder::write_log(const std::string &bytes) {
    device->write_file(kLog, bytes);
}

void DeviceFolder::remove_data_folder() {
    std::filesystem::remove_all(device->host_path(u"\\Morvex"));
}

void DeviceFolder::wait_abandoned_ended() {
    while (tsk_abandoned_running() != 0)
        std::this_thread::yield();
}
