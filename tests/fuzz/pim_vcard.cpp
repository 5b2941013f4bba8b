// Fuzz target: whatever the contacts store's file holds, its reading passes over what it cannot
// read, and what it read is written as folded lines that read back the same.

#include "pim/pimstore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto first = pim::from_vcard(text);
    const std::string written = pim::to_vcard(first);
    for (std::size_t at = 0; at < written.size();) {
        const std::size_t end = written.find("\r\n", at);
        if (end == std::string::npos || end - at > 75)
            std::abort();
        at = end + 2;
    }
    const auto second = pim::from_vcard(written);
    const auto third = pim::from_vcard(pim::to_vcard(second));
    if (second.size() != first.size() || third.size() != second.size())
        std::abort();
    for (std::size_t i = 0; i < second.size(); ++i)
        if (second[i].oid != first[i].oid || third[i].fields != second[i].fields)
            std::abort();
    return 0;
}
