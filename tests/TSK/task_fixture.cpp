#include "task_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// TEMPORARY: host folder of the object store until the device builder is in.
static std::filesystem::path store() { return "/tmp/stubdev"; }

void DeviceFolder::SetUp() {
    ce::clock::use_virtual();
    std::filesystem::remove_all(store());
    std::filesystem::create_directories(store() / "Morvex");
    setenv("STUB_ROOT", store().c_str(), 1);
}

void DeviceFolder::TearDown() { ce::clock::use_real(); }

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
    std::ifstream in(store() / "Morvex" / "ERRLOG.TXT", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int DeviceFolder::log_count(const std::string &piece) {
    const std::string text = log_text();
    int n = 0;
    for (auto pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1))
        ++n;
    return n;
}

void DeviceFolder::write_log(const std::string &bytes) {
    std::ofstream(store() / "Morvex" / "ERRLOG.TXT", std::ios::binary) << bytes;
}

void DeviceFolder::wait_abandoned_ended() {
    while (tsk_abandoned_running() != 0)
        std::this_thread::yield();
}

void DeviceFolder::remove_data_folder() { std::filesystem::remove_all(store() / "Morvex"); }
