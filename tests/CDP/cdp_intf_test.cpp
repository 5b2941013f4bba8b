#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CdpIntf, TextsConvertInCodePage1252BothWays) {
    const char ansi[] = "Z\xFCrich 20\x80 \xABok\xBB";
    const std::u16string wide = u"Zürich 20€ «ok»";

    WCHAR *w = cdp_ansi_to_wide(ansi);
    EXPECT_EQ(std::u16string(w), wide);
    delete[] w;
    char *a = cdp_wide_to_ansi(wide.c_str());
    EXPECT_STREQ(a, ansi);
    delete[] a;

    w = cdp_ansi_to_wide("");
    EXPECT_EQ(w[0], u'\0');
    delete[] w;
}

TEST(CdpIntf, NullTextIsAFatalAssertion) {
    EXPECT_THROW(cdp_ansi_to_wide(nullptr), tsk_exception);
    EXPECT_THROW(cdp_wide_to_ansi(nullptr), tsk_exception);
}

} // namespace
