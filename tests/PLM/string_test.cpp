// PLM_String: the engine's 8-bit strings.

#include "PLM/PLM_String.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is passed on explicitly, so a zero byte inside the text would show up in a comparison
// instead of cutting it short.
std::string str(const PLM_String &s) {
    return std::string(s.GetBuffer(), s.GetLength());
}

TEST(PLMString, WideTextsAreConvertedInTheLanguagesCodePage) {
    txt_init();
    const PLM_String empty(u"");
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_TRUE(empty == "");
    EXPECT_TRUE(empty == static_cast<const char *>(nullptr));

    PLM_String s(static_cast<const WCHAR *>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    s = u"Caf\u00e9 \u20ac";
    // One byte per character in Windows-1252: e-acute is 0xE9 and the euro sign 0x80.
    EXPECT_EQ(str(s), "Caf\xE9 \x80");
}

TEST(PLMString, Substrings) {
    struct Case {
        int start, count;
        const char *expected;
    };
    // A count past the end is clipped, and -1 takes the rest. A start at the end (6) or beyond it
    // (9) gives an empty text.
    const Case cases[] = {
        {3, 10, "def"}, {6, 1, ""}, {0, 2, "ab"}, {2, -1, "cdef"}, {1, 0, ""}, {9, 2, ""},
    };
    const PLM_String s("abcdef");
    for (const Case &c : cases)
        EXPECT_EQ(str(s.Mid(c.start, c.count)), c.expected) << c.start << ", " << c.count;
    EXPECT_EQ(str(s.Left(2)), "ab");
}

TEST(PLMString, ReplaceAllContinuesBehindEachInsertion) {
    struct Case {
        const char *text, *what, *with, *expected;
    };
    // The search resumes behind the inserted text, so "a" to "aa" ends. In "aaa" the first two
    // letters become "b" and the third is left over. An empty search text changes nothing.
    const Case cases[] = {
        {"aba", "a", "aa", "aabaa"}, {"aaa", "aa", "b", "ba"}, {"a.b.c", ".", "", "abc"},
        {"abc", "x", "y", "abc"},    {"abc", "", "y", "abc"},
    };
    for (const Case &c : cases) {
        PLM_String s(c.text);
        s.ReplaceAll(c.what, c.with);
        EXPECT_EQ(str(s), c.expected) << c.text << " " << c.what << " -> " << c.with;
    }
}

TEST(PLMString, MakeUpperKnowsTheCodePageLetters) {
    // 0xE9, 0xFE and 0xF7 each drop by 0x20; 0xFF stays, as its capital is not at 0xDF in this
    // code page.
    PLM_String s("az\xE9\xFE\xF7\xFF\xC9!");
    s.MakeUpper();
    EXPECT_EQ(str(s), "AZ\xC9\xDE\xD7\xFF\xC9!");
}

TEST(PLMString, TrimKeepsTheTextBetweenTheBlanks) {
    PLM_String s("abc \t");
    s.TrimRight();
    EXPECT_EQ(str(s), "abc");
    // The stored length has to shrink with the text, since other methods work from it.
    EXPECT_EQ(s.GetLength(), 3);
    PLM_String blanks("   ");
    blanks.TrimLeft();
    EXPECT_TRUE(blanks.IsEmpty());
    PLM_String both("\r\n x y\v");
    both.TrimLeft();
    both.TrimRight();
    EXPECT_EQ(str(both), "x y");
}

TEST(PLMString, CompareTreatsEmptyAndNullAlike) {
    const PLM_String empty;
    const PLM_String a("a");
    EXPECT_EQ(empty.Compare(static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(empty.Compare(""), 0);
    // Against an empty text the result is exactly -1 or 1; for two texts with content just the
    // sign is checked.
    EXPECT_EQ(empty.Compare("a"), -1);
    EXPECT_EQ(a.Compare(static_cast<const char *>(nullptr)), 1);
    EXPECT_LT(a.Compare("b"), 0);
    EXPECT_GT(PLM_String("\xE9").Compare("z"), 0) << "bytes compare unsigned";
    EXPECT_TRUE(a == PLM_String("a"));
    EXPECT_TRUE(a != empty);
}

TEST(PLMString, AppendAndAssignMayUseTheirOwnText) {
    PLM_String s("ab");
    // The argument points into the string's own buffer, so that buffer must not be freed or
    // overwritten before its text is copied.
    s.Append(s.GetBuffer());
    EXPECT_EQ(str(s), "abab");
    // A zero byte is dropped: were it stored, the "!" would come after it and the result would
    // differ from "abab!".
    s.Append('\0');
    s.Append('!');
    s.Append(static_cast<const char *>(nullptr));
    EXPECT_EQ(str(s), "abab!");
    // Source and target overlap here: the text from offset 2 moves to the front.
    s = s.GetBuffer() + 2;
    EXPECT_EQ(str(s), "ab!");
    const PLM_String &same = s;
    s = same;
    EXPECT_EQ(str(s + PLM_String("?")), "ab!?");
    const PLM_String copy(s);
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(str(copy), "ab!");
}

TEST(PLMString, FindAndReverseFind) {
    const PLM_String s("a.b.c");
    EXPECT_EQ(s.Find('.'), 1);
    // The second argument is where the search starts, but the result still counts from the
    // beginning of the text.
    EXPECT_EQ(s.Find('.', 2), 3);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.Find("b.c"), 2);
    EXPECT_EQ(s.Find("a", 1), -1);
    EXPECT_EQ(s.Find("c", 9), -1);
    EXPECT_EQ(s.ReverseFind('.'), 3);
    EXPECT_EQ(s.ReverseFind('x'), -1);
}

TEST(PLMString, FormatReplacesTheText) {
    PLM_String s("old");
    s.Format("%d-%s", 42, "x");
    EXPECT_EQ(str(s), "42-x");
    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());
    // 1023 characters are the longest result accepted; a width of 1024 throws in the misuse test
    // below.
    s.Format("%1023d", 7);
    EXPECT_EQ(s.GetLength(), 1023);
}

TEST(PLMString, MisuseIsFatal) {
    tessel::test::Device device; // the assertions write the error log
    PLM_String s("abc");
    EXPECT_THROW(s.GetAt(3), tsk_exception);
    EXPECT_THROW(s.ElementAt(-1), tsk_exception);
    // Assigning null is fatal, although appending null is ignored and comparing with null treats
    // it as empty.
    EXPECT_THROW(s = static_cast<const char *>(nullptr), tsk_exception);
    EXPECT_THROW(s.Find(static_cast<const char *>(nullptr)), tsk_exception);
    EXPECT_THROW(s.Format("%1024d", 7), tsk_exception);
    EXPECT_EQ(str(s), "abc") << "a refused change leaves the text";

    // The length is 16 bits: a longer text is refused rather than cut.
    PLM_String big;
    big.Format("%1000d", 0);
    // 1000 characters plus 64 times 1000 make 65000. The temporary from Mid lives until the call
    // returns, so its buffer can be passed.
    for (int i = 0; i < 64; ++i)
        big.Append(big.Mid(0, 1000).GetBuffer());
    EXPECT_EQ(big.GetLength(), 65000);
    // 65000 + 536 = 65536, one more than 16 bits can count.
    EXPECT_THROW(big.Append(PLM_String(big.Mid(0, 536)).GetBuffer()), tsk_exception);
    EXPECT_EQ(big.GetLength(), 65000);
}

} // namespace
