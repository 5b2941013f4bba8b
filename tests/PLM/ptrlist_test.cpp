/*
 * Checks a growing list of untyped pointers: how its slot array grows and shrinks by a fixed step,
 * how order and lookup behave, and how duplicates and overflow are refused. A probe subclass opens
 * the protected capacity to view. The pointers added are the addresses of plain ints, so lists are
 * compared by identity. The overflow test needs a device, since the failed assertion writes a log
 * before it throws.
 */
#include "PLM/PLM_PtrList.h"
#include "TSK/tsk.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The list with its capacity in view.
class Probe : public PLM_PtrList {
public:
    using PLM_PtrList::PLM_PtrList;
    std::uint32_t capacity() const { return m_capacity; }
};

std::vector<void *> items(PLM_PtrList &l) {
    std::vector<void *> v;
    for (std::uint16_t i = 0; i < l.GetCount(); ++i)
        v.push_back(l.GetAt(i));
    return v;
}

// Their addresses serve as distinct pointers; the values are not read.
int a, b, c, x;

TEST(PtrList, GrowsAndShrinksByItsStep) {
    Probe l(0); // 0 means a step of 4
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(l.Add(&a), 1);
    EXPECT_EQ(l.capacity(), 4u);
    // The fifth pointer does not fit four slots, so a second step is added; removing it gives that
    // step back.
    l.Add(&b);
    EXPECT_EQ(l.capacity(), 8u);
    EXPECT_EQ(l.Remove(&b), 1);
    EXPECT_EQ(l.capacity(), 4u);

    Probe one(4);
    one.Add(&a);
    one.RemoveAt(0);
    EXPECT_EQ(one.GetCount(), 0);
    EXPECT_NE(one.GetData(), nullptr) << "removing the only pointer keeps the slot array";
    one.RemoveAll();
    EXPECT_EQ(one.GetData(), nullptr);
    EXPECT_EQ(one.capacity(), 0u);
}

TEST(PtrList, OrderFindAndRemove) {
    PLM_PtrList l(2);
    l.Add(&a);
    l.Add(&b);
    l.AddHead(&x);
    EXPECT_EQ(items(l), (std::vector<void *>{&x, &a, &b}));
    EXPECT_EQ(l.GetHead(), &x);
    EXPECT_EQ(l.GetTail(), &b);
    EXPECT_EQ(l.Find(&a), 1);
    // 65535 means not found. It cannot be a real index, because a full list of 65535 pointers ends
    // at index 65534.
    EXPECT_EQ(l.Find(&c), 65535);
    EXPECT_EQ(l.Remove(&c), 0);
    // Index 3 equals the count, one past the last pointer, and is refused with 0 rather than an
    // assertion.
    EXPECT_EQ(l.RemoveAt(3), 0);

    l.Add(&a);
    EXPECT_EQ(l.Remove(&a), 1) << "the first occurrence goes";
    EXPECT_EQ(items(l), (std::vector<void *>{&x, &b, &a}));
    *l.ElementAt(0) = &c;
    EXPECT_EQ(l.GetAt(0), &c);
}

TEST(PtrList, UniqueListRefusesASecondCopyUnlessAllowed) {
    PLM_UniquePtrList unique(false);
    EXPECT_EQ(unique.Add(&a), 1);
    EXPECT_EQ(unique.Add(&a), 0);
    EXPECT_EQ(unique.GetCount(), 1);

    PLM_UniquePtrList dup(true);
    dup.Add(&a);
    EXPECT_EQ(dup.Add(&a), 1);
    EXPECT_EQ(dup.GetCount(), 2);
}

TEST(PtrList, CountStopsAt65535) {
    tessel::test::Device device; // the assertion writes the error log
    PLM_PtrList l(65535);        // one step holds them all
    for (int i = 0; i < 65535; ++i)
        l.Add(&a);
    EXPECT_THROW(l.Add(&b), tsk_exception);
    EXPECT_THROW(l.AddHead(&b), tsk_exception);
    EXPECT_EQ(l.GetCount(), 65535);
    EXPECT_EQ(l.GetTail(), &a);
}

} // namespace
