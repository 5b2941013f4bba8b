// The shell tests' entry: a copy of this executable started by the messenger tests runs the
// program as the messenger and ends; otherwise the tests run. The messenger cannot be a helper
// program of its own: it finds the running program (here, in the tests' process) by its
// executable's path, which must be its own.

#include "program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <unistd.h>

int main(int argc, char **argv) {
    if (const std::optional<int> code = shelltest::messenger_child()) {
        std::fflush(nullptr);
        _exit(*code);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
