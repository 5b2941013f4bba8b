/*
 * Starts the task layer and then, for Store::Now, the settings store; the destructor stops the
 * store first, before the tasks and semaphores go.
 */
#include "support/engine/engine.h"

#include "NVM/nvm.h"
#include "TSK/tsk.h"

#include "ce/files.h"

#include <gtest/gtest.h>

namespace tessel::test {

EngineStart::EngineStart(Store store) {
    if (!CreateDirectoryW(u"\\Morvex", nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        ADD_FAILURE() << "the device's data folder cannot be made";
    tsk_ctrl_init();
    tsk_sem_init();
    if (store == Store::Now)
        nvm_init();
}

EngineStart::~EngineStart() {
    nvm_term();
    tsk_kill_all();
    tsk_mem_free_all();
    tsk_sem_term();
}

std::vector<std::string> stored_records(std::uint16_t tag) {
    std::vector<std::string> out;
    nvm_chunk_ref ref = nullptr;
    // ref carries the place from one call to the next. Records are copied by length, so zero bytes
    // inside them survive.
    for (std::uint32_t n = nvm_get(tag, &ref); n != NVM_NONE && ref != nullptr;
         n = nvm_get(tag, &ref))
        out.emplace_back(static_cast<const char *>(ref), n);
    return out;
}

} // namespace tessel::test
