// Fixture of the task-layer tests: a fresh task layer on the virtual clock, tasks made from
// lambdas, and the error log's text.
#pragma once

#include "TSK/tsk.h"
#include "TSK/tsk_int.h"
#include "ce/clock.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A task whose procedure is a lambda; the lambda reaches the task through its information record.
// A task still running when its object goes is stopped first: its thread reads the descriptor and
// the lambda, which live here (a thread started late could otherwise read them after the test).
class TestTask {
public:
    explicit TestTask(const char *name, std::function<void()> body, std::uint8_t priority = 3,
                      std::uint8_t queue_cap = 0, std::uint8_t slot_size = 0)
        : m_name(name), m_body(std::move(body)), m_queue(std::size_t{queue_cap} * slot_size) {
        m_info = {m_name.c_str(), &m_body, nullptr, 0};
        m_desc = {&run,      queue_cap ? m_queue.data() : nullptr,
                  nullptr,   slot_size,
                  queue_cap, priority,
                  1,         &m_info};
    }
    ~TestTask() {
        if (tcb)
            tsk_kill(tcb); // returns at once for a task that is no longer in the set
    }
    TestTask(const TestTask &) = delete;
    TestTask &operator=(const TestTask &) = delete;
    TCB *start() { return tcb = tsk_create(&m_desc); }
    const tsk_task_desc *desc() const { return &m_desc; }

    TCB *tcb = nullptr;

private:
    static void run() {
        (*static_cast<std::function<void()> *>(tsk_get_info(tsk_get_current())->arg))();
    }
    std::string m_name;
    std::function<void()> m_body;
    std::vector<std::uint8_t> m_queue;
    tsk_task_info m_info{};
    tsk_task_desc m_desc{};
};

// A manual-reset platform event for handshakes between a test and its tasks.
class Signal {
public:
    Signal() : h(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(h); }
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;
    void set() { SetEvent(h); }
    void wait() { WaitForSingleObject(h, INFINITE); }
    bool is_set() { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
    HANDLE h;
};

// A fresh device folder with its data folder "\Morvex", on the virtual clock.
class DeviceFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The error log's whole text ("" when there is none).
    std::string log_text();
    // Number of times `text_part` occurs in the error log.
    int log_count(const std::string &text_part);
    // Writes raw bytes as the error log.
    void write_log(const std::string &bytes);
    // Removes the data folder "\Morvex", so that the log cannot be written.
    void remove_data_folder();

    // Waits (in real time, without sleeping) until every task that was given up on has ended.
    static void wait_abandoned_ended();

    std::unique_ptr<tessel::test::Device> device;
};

// The task layer started without its watchdog task, stopped after each test.
class TaskLayer : public DeviceFolder {
protected:
    void SetUp() override;
    void TearDown() override;
};
