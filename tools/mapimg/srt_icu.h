// Sort orders made from the collation of the ICU library, and its collator as a reference: the
// weights of the code page 1252 characters and of the contractions among them are ICU's collation
// elements, numbered in ICU's order level by level, so that texts sorted through such a table
// come out in ICU's order.
#pragma once

#include "mapimg/srt.h"

#include <string>
#include <string_view>

namespace tessel::mapimg {

// A three-level sort order (16-bit primaries, 8-bit secondaries and tertiaries) for a locale such
// as "" (the root), "es@collation=traditional" (contractions) or "da" (upper case first). A
// locale that compares accents backwards ("fr_CA") is refused with std::runtime_error.
SortOrder icu_sort_order(const std::string &locale, std::uint16_t sort_id = 1,
                         std::uint16_t second_id = 0);

// A byte of code page 1252 as its UTF-16 unit; the five bytes the code page leaves unassigned
// stand for the C1 controls of their value.
char16_t cp1252_to_utf16(unsigned char c);
// The code page's byte of a code point; -1 where it has none (the C1 controls included).
int cp1252_from_unicode(char32_t u);
// Code page 1252 text as UTF-16.
std::u16string cp1252_to_utf16(std::string_view text);

// ICU's collator at tertiary strength for code page 1252 texts.
class IcuCollator {
public:
    explicit IcuCollator(const std::string &locale);
    ~IcuCollator();
    IcuCollator(const IcuCollator &) = delete;
    IcuCollator &operator=(const IcuCollator &) = delete;
    // -1, 0 or 1.
    int compare(std::string_view a, std::string_view b) const;
    // The same for texts already in UTF-16 (what a speed comparison should measure).
    int compare16(const std::u16string &a, const std::u16string &b) const;

private:
    void *coll_;
};

} // namespace tessel::mapimg
