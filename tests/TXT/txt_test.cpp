// The text tables: lookups, the language switch and the five tables side by side.

#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "VPM/vpm.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Language {
    std::uint8_t index;
    const char *name; // text 0, code page 1252
    std::uint8_t label_code;
};

const Language kLanguages[] = {
    {0, "English", 4},  {1, "Deutsch", 2},    {2, "Fran\347ais", 1},
    {3, "Italiano", 5}, {4, "Espa\361ol", 8},
};

// Codes seen by the event watch, in the order they were raised; SetUp empties it, and tests clear
// it again to look at one switch alone.
std::vector<vpm_evt_code> g_events;

class TextTables : public ::testing::Test {
protected:
    void SetUp() override {
        mdb_lbl_lang_set(0);
        txt_init();
        // Emptied and watched only after txt_init, so a test starts with no codes left from the
        // start-up.
        g_events.clear();
        vpm_set_event_watch([](vpm_evt_code code) { g_events.push_back(code); });
    }
    void TearDown() override {
        vpm_set_event_watch(nullptr);
        // LookupWithoutALanguageIsFatal ends with no language selected; this selects one again for
        // whatever runs next.
        txt_init();
    }
};

TEST_F(TextTables, EveryLanguageNamesItselfAndEndsAtTheLastId) {
    for (const Language &lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        txt_set_language(lang.index);
        EXPECT_STREQ(txt_get(0), lang.name);
        // Compares addresses, not characters: text 0 must be the very start of the language's
        // pool, not an equal copy elsewhere.
        EXPECT_EQ(txt_get(0), txt_get_pool(lang.index));
        EXPECT_STRNE(txt_get(TXT_COUNT - 1), "");
        // Valid ids end at TXT_COUNT - 1; the first id past them and the largest 16-bit one both
        // give an empty text rather than an assertion.
        EXPECT_STREQ(txt_get(TXT_COUNT), "");
        EXPECT_STREQ(txt_get(0xFFFF), "");
        EXPECT_EQ(txt_get_codepage(lang.index), 1252u);
    }
    EXPECT_EQ(txt_get_language_count(), 5);
}

TEST_F(TextTables, StartUpSelectsEnglishQuietly) {
    txt_reset();
    EXPECT_EQ(txt_get_language(), TXT_LANG_NONE);
    txt_init();
    EXPECT_EQ(txt_get_language(), 0);
    EXPECT_STREQ(txt_get(0), "English");
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(mdb_lbl_lang_get(), 0);
}

TEST_F(TextTables, SwitchTellsTheMapDatabaseAndTheHub) {
    for (const Language &lang : kLanguages) {
        SCOPED_TRACE(lang.name);
        g_events.clear();
        txt_set_language(lang.index);
        EXPECT_EQ(txt_get_language(), lang.index);
        // The map database numbers languages its own way: switching to index 1 (Deutsch) must set
        // label code 2 there, and index 4 must set 8.
        EXPECT_EQ(mdb_lbl_lang_get(), lang.label_code);
        EXPECT_EQ(g_events, std::vector<vpm_evt_code>{VPM_EVT_LANGUAGE});
    }
}

TEST_F(TextTables, UnknownLanguageIsIgnored) {
    txt_set_language(3);
    g_events.clear();
    // Indexes run from 0 to 4, so 7 must leave the language, its texts and the label code 5 of
    // Italiano as they were, and raise no code.
    txt_set_language(7);
    EXPECT_EQ(txt_get_language(), 3);
    EXPECT_STREQ(txt_get(0), "Italiano");
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(mdb_lbl_lang_get(), 5);
}

TEST_F(TextTables, LookupWithoutALanguageIsFatal) {
    tessel::test::Device device; // the assertion writes the error log
    txt_reset();
    EXPECT_THROW(txt_get(1), tsk_exception);
    // 5 is the first index past the table.
    EXPECT_THROW(txt_get_codepage(5), tsk_exception);
    EXPECT_THROW(txt_get_pool(5), tsk_exception);
    EXPECT_EQ(txt_conv_codepage(), 1252u);
}

// What a translation must keep of the English text: its printf conversions in order, its control
// characters, its leading and trailing white space, and whether it is empty at all.
struct Shape {
    std::vector<std::string> conversions;
    std::string controls;
    std::string leading;
    std::string trailing;
    bool empty;
    bool operator==(const Shape &) const = default;
};

// Control characters and white space print as sizes only, so two shapes may print alike and still
// differ, for instance a tab against a line break.
std::ostream &operator<<(std::ostream &out, const Shape &s) {
    out << "{conversions:";
    for (const auto &c : s.conversions)
        out << ' ' << c;
    return out << ", " << s.controls.size() << " control characters, leading " << s.leading.size()
               << ", trailing " << s.trailing.size() << (s.empty ? ", empty}" : "}");
}

// The printf conversions of a text as written ("%s", "%-5.1f", "%%"); a '%' that starts none
// stands for itself.
std::vector<std::string> conversions(const std::string &text) {
    std::vector<std::string> out;
    const char *s = text.c_str();
    for (std::size_t p = text.find('%'); p != std::string::npos; p = text.find('%', p)) {
        std::size_t e = p + 1;
        // Flags, width, precision and length are skipped in the order printf reads them. For
        // "%-5.1f" at p = 0, e goes from 1 to 2 after the flag, 3 after the width and 5 after
        // ".1"; the 'f' then makes it 6.
        e += std::strspn(s + e, "-+ #0");
        e += std::strspn(s + e, "0123456789*");
        if (s[e] == '.')
            e += 1 + std::strspn(s + e + 1, "0123456789*");
        e += std::strspn(s + e, "hlLqjzt");
        // strchr also finds the terminating zero, so without the first test a '%' at the end of a
        // text would take the terminator as its conversion letter and move e past the end.
        if (s[e] != '\0' && std::strchr("diouxXeEfFgGaAcspnS%", s[e]))
            ++e;
        else
            e = p + 1;
        out.push_back(text.substr(p, e - p));
        // Going on behind the whole conversion keeps "%%" as one entry; its second '%' does not
        // start another.
        p = e;
    }
    return out;
}

Shape shape_of(const std::string &text) {
    Shape s;
    s.conversions = conversions(text);
    // Without the cast, accented letters would be negative where char is signed, and so count as
    // control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            s.controls += c;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t lead = 0;
    while (lead < text.size() && blank(text[lead]))
        ++lead;
    std::size_t trail = 0;
    // The leading blanks are left out of the count, so a text of blanks alone has them all as
    // leading and none as trailing: three spaces give 3 and 0.
    while (trail < text.size() - lead && blank(text[text.size() - 1 - trail]))
        ++trail;
    s.leading = text.substr(0, lead);
    s.trailing = text.substr(text.size() - trail);
    s.empty = text.empty();
    return s;
}

// Bytes from 0xC0 up count as letters because the accented letters of code page 1252 lie there.
bool has_letters(const std::string &text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0xC0)
            return true;
    }
    return false;
}

TEST_F(TextTables, TranslationsDifferFromEnglishOnlyInTheirWords) {
    std::vector<std::string> english;
    txt_set_language(0);
    for (txt_id id = 0; id < TXT_COUNT; ++id)
        english.emplace_back(txt_get(id));
    for (const Language &lang : kLanguages) {
        txt_set_language(lang.index);
        int faults = 0;
        // Stops a language after about ten faults, so that a shifted table does not flood the
        // output; one id can add two, which makes 11 the limit.
        for (txt_id id = 0; id < TXT_COUNT && faults < 10; ++id) {
            const std::string text = txt_get(id);
            const std::string &en = english[id];
            if (!(shape_of(text) == shape_of(en))) {
                ADD_FAILURE() << lang.name << " id " << id << ": " << shape_of(text)
                              << " where English has " << shape_of(en);
                ++faults;
            }
            // A text without words, such as "%d%%" or ":", has nothing to translate.
            if (!has_letters(en) && text != en) {
                ADD_FAILURE() << lang.name << " id " << id << ": \"" << text << "\" for \"" << en
                              << "\"";
                ++faults;
            }
        }
    }
}

} // namespace
