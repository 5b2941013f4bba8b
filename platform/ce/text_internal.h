// Text helpers shared by the parts of the substitute platform: UTF-16 to and from UTF-8 (host
// file names, settings files) and the case folding of the handheld's file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ce::detail {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::u16string_view s);
// True when s has no unpaired surrogate.
bool well_formed(std::u16string_view s);
// UTF-8 to UTF-16; every byte that does not start a well-formed sequence becomes U+FFFD.
std::u16string wide_from_utf8(std::string_view s);
// UTF-8 to UTF-16, nothing when s is not well-formed UTF-8.
std::optional<std::u16string> wide_from_utf8_strict(std::string_view s);

// The capital form of ASCII letters and of the letters of code page 1252; anything else is
// returned unchanged. Names of files and folders compare through it.
char16_t fold_case(char16_t c);
bool equal_nocase(std::u16string_view a, std::u16string_view b);
std::u16string folded(std::u16string_view s);

} // namespace ce::detail
