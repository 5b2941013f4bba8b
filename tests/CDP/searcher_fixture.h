// What the searcher's tests start: the task layer, the texts, the settings store with the user
// settings loaded (the searches read the stored mode), and, at the end, no cached list.
#pragma once

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "ce/files.h"

#include <gtest/gtest.h>

class SearcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        tsk_ctrl_init();
        tsk_sem_init();
        txt_init();
        CreateDirectoryW(u"\\Morvex", nullptr);
        nvm_init();
        cdp_settings_mutex_create();
        cdp_settings_load();
    }
    void TearDown() override {
        CDP_Searcher::FreeNearCaches();
        cdp_settings_mutex_destroy();
        nvm_term();
        tsk_kill_all();
        tsk_sem_term();
    }
};
