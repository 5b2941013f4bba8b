// Street names for speed measurements: 10 000 distinct names made from name parts, road types and
// numbers, in capitals as maps store them (codes the 6-bit encoding holds), and in mixed case with
// the accents and Spanish digraphs of code page 1252 for sorting.
#pragma once

#include <string>
#include <vector>

namespace tessel::test {

inline std::vector<std::string> street_names(bool mixed_case) {
    static const char *const kParts[50] = {
        "MAIN",     "OAK",     "MAPLE",      "CHURCH",  "LLANO",     "CALLE REAL", "SAINT-JEAN",
        "BAHNHOF",  "MILL",    "RIVER",      "LAKE",    "HILL",      "PARK",       "CEDAR",
        "PINE",     "ELM",     "WASHINGTON", "LINCOLN", "JEFFERSON", "MADISON",    "FRANKLIN",
        "CHESTNUT", "WALNUT",  "SPRUCE",     "MARKET",  "FRONT",     "WATER",      "BRIDGE",
        "CHAPEL",   "CHALET",  "LLOYD",      "COLLINS", "ORCHARD",   "MEADOW",     "VALLEY",
        "SUMMIT",   "HARBOR",  "OCEAN",      "SUNSET",  "HIGHLAND",  "FOREST",     "GARDEN",
        "SCHOOL",   "STATION", "VICTORIA",   "ALBERT",  "QUEEN",     "KING",       "PRINCE",
        "DUKE"};
    static const char *const kTypes[10] = {"ST", "AVE", "RD", "BLVD", "LN",
                                           "DR", "WAY", "CT", "PL",   "TER"};
    std::vector<std::string> out;
    out.reserve(10000);
    for (int n = 0; n < 20; ++n)
        for (const char *type : kTypes)
            for (const char *part : kParts) {
                std::string s = part;
                s += ' ';
                s += type;
                if (n)
                    s += ' ' + std::to_string(n * 7 % 97 + 1);
                out.push_back(s);
            }
    if (!mixed_case)
        return out;
    for (std::string &s : out) {
        bool start = true;
        for (char &c : s) {
            if (c >= 'A' && c <= 'Z' && !start)
                c = static_cast<char>(c + 32);
            start = c == ' ' || c == '-';
        }
        // Accents on some names, as French and Spanish streets carry them.
        const std::size_t e = s.find('e');
        if (e != std::string::npos && s.size() % 3 == 0)
            s[e] = '\xE9';
        const std::size_t n = s.find('n');
        if (n != std::string::npos && s.size() % 5 == 0)
            s[n] = '\xF1';
    }
    return out;
}

} // namespace tessel::test
