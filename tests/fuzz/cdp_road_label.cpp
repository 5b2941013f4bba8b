// Fuzz target: map labels of any bytes, with marks anywhere, empty or longer than a name, go
// through the cut of a road's label and the naming of the road after a maneuver without a crash
// or a read past their end.

#include "CDP/CDP_NavTextField.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t split = data[0] % size;
    const std::string a(reinterpret_cast<const char *>(data + 1), split > 0 ? split - 1 : 0);
    const std::string b(reinterpret_cast<const char *>(data + split), size - split);
    const std::string cut = cdp_road_label_cut(a, b);
    if (cut.size() > a.size())
        __builtin_trap();
    // The entries: labels cut at 0x1F, each led by its maneuver type byte.
    std::vector<cdp_road_step> steps;
    std::string current;
    for (char c : b) {
        if (c == '\x1F') {
            steps.push_back({cdp_road_label_cut(current, current),
                             static_cast<std::uint8_t>(current.empty() ? 0 : current[0] & 0x1F)});
            current.clear();
        } else {
            current += c;
        }
    }
    steps.push_back({current, 0});
    std::string out[3];
    cdp_next_road_names(steps, "Ramp", "Road", "to", out);
    for (const std::string &o : out)
        if (o.size() > 50)
            __builtin_trap();
    return 0;
}
