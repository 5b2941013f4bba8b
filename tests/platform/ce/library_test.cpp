/*
 * Checks how library and procedure names resolve to registered functions, and how counted loads
 * decide when a start routine runs. Each test registers entries first, then loads, looks up and
 * frees, using a library name of its own so that the tests' registrations stay apart.
 */
#include "ce/kernel.h"
#include "ce/library.h"

#include <gtest/gtest.h>

namespace {

int answer_41() {
    return 41;
}
int answer_42() {
    return 42;
}

TEST(Libraries, NamesFoldAndEntriesAreFoundByNameOrOrdinal) {
    ce::register_library_entry(u"testlib.dll", "Answer", 7, reinterpret_cast<FARPROC>(&answer_41));
    ce::register_library_entry(u"TestLib.DLL", "", 8, reinterpret_cast<FARPROC>(&answer_42));
    // The folder and the missing extension do not matter: this finds the same library as the plain
    // name.
    HMODULE lib = LoadLibraryW(u"\\Windows\\TESTLIB");
    ASSERT_NE(lib, nullptr);
    // A second counted load. GetModuleHandleW adds none, so exactly two frees succeed below.
    EXPECT_EQ(LoadLibraryW(u"testlib.dll"), lib);
    EXPECT_EQ(GetModuleHandleW(u"TestLib.dll"), lib);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(GetModuleHandleW(nullptr), lib);

    auto call = [&](LPCWSTR name) {
        FARPROC p = GetProcAddressW(lib, name);
        // Neither function returns -1, so it can stand for not found.
        return p ? ce::entry_as<int (*)()>(p)() : -1;
    };
    EXPECT_EQ(call(u"Answer"), 41);
    // The ordinal is packed into the pointer value itself, not text.
    EXPECT_EQ(call(MAKEINTRESOURCEW(7)), 41);
    EXPECT_EQ(call(MAKEINTRESOURCEW(8)), 42);
    SetLastError(0);
    EXPECT_EQ(call(u"answer"), -1) << "procedure names keep their case";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(call(MAKEINTRESOURCEW(9)), -1);

    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"nothere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddressW(reinterpret_cast<HMODULE>(0x1234), u"Answer"), nullptr);
    EXPECT_TRUE(FreeLibrary(lib));
    EXPECT_TRUE(FreeLibrary(lib));
    EXPECT_FALSE(FreeLibrary(lib)) << "loaded twice, freed twice";
}

int g_starts = 0;

// A library's start runs on a load that finds no load held: not on a second load, again after
// the last free.
TEST(Libraries, AStartRunsOnEachFirstLoad) {
    ce::register_library_entry(u"startlib.dll", "Answer", 0, reinterpret_cast<FARPROC>(&answer_41));
    ce::register_library_start(u"StartLib", [] { ++g_starts; });
    HMODULE a = LoadLibraryW(u"startlib.dll");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_starts, 1);
    HMODULE b = LoadLibraryW(u"STARTLIB.DLL");
    EXPECT_EQ(g_starts, 1);
    // The count goes from 2 to 1 to 0, so the next load is a first one again.
    FreeLibrary(b);
    FreeLibrary(a);
    HMODULE c = LoadLibraryW(u"startlib.dll");
    EXPECT_EQ(g_starts, 2);
    FreeLibrary(c);
}

} // namespace
