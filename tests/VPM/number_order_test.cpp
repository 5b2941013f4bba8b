// The order of number words in the German, French, Italian and Spanish voices against ICU's
// spell-out rules: 1 to 999, and the thousands with the endings where the languages differ. Both
// sides are read into the values of their words through one lexicon per language, so that a matter
// of form ("eins und zwanzig" against "einundzwanzig", "siete cientos" against "setecientos")
// compares equal while a word in the wrong place does not.

#include "phrases_fixture.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace voice = vpm_phrases_test::voice;
using vpm_phrases_test::kDe;
using vpm_phrases_test::kEs;
using vpm_phrases_test::kFr;
using vpm_phrases_test::kIt;

constexpr int kAnd = -1; // a joining word: "und", "et", "e", "y"

// Words and the values they stand for; a compound form stands for its parts.
using Lexicon = std::map<std::string, std::vector<int>>;

const Lexicon kGerman = {
    {"null", {0}},
    {"eins", {1}},
    {"ein", {1}},
    {"zwei", {2}},
    {"drei", {3}},
    {"vier", {4}},
    {"fuenf", {5}},
    {"sechs", {6}},
    {"sieben", {7}},
    {"acht", {8}},
    {"neun", {9}},
    {"zehn", {10}},
    {"elf", {11}},
    {"zwoelf", {12}},
    {"dreizehn", {13}},
    {"vierzehn", {14}},
    {"fuenfzehn", {15}},
    {"sechzehn", {16}},
    {"siebzehn", {17}},
    {"achtzehn", {18}},
    {"neunzehn", {19}},
    {"zwanzig", {20}},
    {"dreissig", {30}},
    {"vierzig", {40}},
    {"fuenfzig", {50}},
    {"sechzig", {60}},
    {"siebzig", {70}},
    {"achtzig", {80}},
    {"neunzig", {90}},
    {"hundert", {100}},
    {"tausend", {1000}},
    {"und", {kAnd}},
    {"einhundert", {1, 100}},
    {"eintausend", {1, 1000}},
    {"fuenfhundert", {5, 100}},
};

const Lexicon kFrench = {
    {"zero", {0}},    {"un", {1}},        {"une", {1}},        {"deux", {2}},
    {"trois", {3}},   {"quatre", {4}},    {"cinq", {5}},       {"six", {6}},
    {"sept", {7}},    {"huit", {8}},      {"neuf", {9}},       {"dix", {10}},
    {"onze", {11}},   {"douze", {12}},    {"treize", {13}},    {"quatorze", {14}},
    {"quinze", {15}}, {"seize", {16}},    {"vingt", {20}},     {"vingts", {20}},
    {"trente", {30}}, {"quarante", {40}}, {"cinquante", {50}}, {"soixante", {60}},
    {"cent", {100}},  {"cents", {100}},   {"mille", {1000}},   {"et", {kAnd}},
};

const Lexicon kItalian = {
    {"zero", {0}},        {"uno", {1}},       {"un", {1}},           {"due", {2}},
    {"tre", {3}},         {"quattro", {4}},   {"cinque", {5}},       {"sei", {6}},
    {"sette", {7}},       {"otto", {8}},      {"nove", {9}},         {"dieci", {10}},
    {"undici", {11}},     {"dodici", {12}},   {"tredici", {13}},     {"quattordici", {14}},
    {"quindici", {15}},   {"sedici", {16}},   {"diciassette", {17}}, {"diciotto", {18}},
    {"diciannove", {19}}, {"venti", {20}},    {"vent", {20}},        {"trenta", {30}},
    {"trent", {30}},      {"quaranta", {40}}, {"quarant", {40}},     {"cinquanta", {50}},
    {"cinquant", {50}},   {"sessanta", {60}}, {"sessant", {60}},     {"settanta", {70}},
    {"settant", {70}},    {"ottanta", {80}},  {"ottant", {80}},      {"novanta", {90}},
    {"novant", {90}},     {"cento", {100}},   {"cent", {100}},       {"mille", {1000}},
    {"mila", {1000}},     {"e", {kAnd}},
};

const Lexicon kSpanish = {
    {"cero", {0}},
    {"uno", {1}},
    {"un", {1}},
    {"dos", {2}},
    {"tres", {3}},
    {"cuatro", {4}},
    {"cinco", {5}},
    {"seis", {6}},
    {"siete", {7}},
    {"ocho", {8}},
    {"nueve", {9}},
    {"diez", {10}},
    {"once", {11}},
    {"doce", {12}},
    {"trece", {13}},
    {"catorce", {14}},
    {"quince", {15}},
    {"dieci", {10}},
    {"veinte", {20}},
    {"veinti", {20}},
    {"treinta", {30}},
    {"cuarenta", {40}},
    {"cincuenta", {50}},
    {"sesenta", {60}},
    {"setenta", {70}},
    {"ochenta", {80}},
    {"noventa", {90}},
    {"cien", {100}},
    {"ciento", {100}},
    {"cientos", {100}},
    {"quinientos", {5, 100}},
    {"sete", {7}},
    {"nove", {9}},
    {"mil", {1000}},
    {"y", {kAnd}},
    {"y2", {kAnd}},
};

// Lower case ASCII as the voices' base names write it: umlauts as two letters, accents dropped,
// sharp s doubled, blanks, hyphens (soft ones too) and underscores gone.
std::string fold(const std::string &utf8) {
    static const std::map<std::string, std::string> kLetters = {
        {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"ß", "ss"},    {"é", "e"}, {"è", "e"}, {"ê", "e"},
        {"à", "a"},  {"á", "a"},  {"í", "i"},  {"ì", "i"},     {"ó", "o"}, {"ò", "o"}, {"ú", "u"},
        {"ù", "u"},  {"ñ", "n"},  {"ç", "c"},  {"\u00AD", ""}, // a soft hyphen
    };
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            if (c != ' ' && c != '-' && c != '_')
                out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            ++i;
            continue;
        }
        const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const std::string letter = utf8.substr(i, n);
        const auto it = kLetters.find(letter);
        out += it != kLetters.end() ? it->second : "?";
        i += n;
    }
    return out;
}

// The values of a folded text read as lexicon words, longest words first with backtracking;
// nothing when it cannot be read whole.
std::optional<std::vector<int>> values(const Lexicon &lexicon, const std::string &text,
                                       std::size_t at = 0) {
    if (at == text.size())
        return std::vector<int>{};
    for (std::size_t len = text.size() - at; len > 0; --len) {
        const auto it = lexicon.find(text.substr(at, len));
        if (it == lexicon.end())
            continue;
        if (auto rest = values(lexicon, text, at + len)) {
            std::vector<int> out = it->second;
            out.insert(out.end(), rest->begin(), rest->end());
            return out;
        }
    }
    return std::nullopt;
}

// The words a voice speaks for n in "in n kilometres, turn right".
class NumberOrder : public vpm_phrases_test::Phrases {
protected:
    std::string spoken(std::uint16_t v, int n) {
        guide_.state().distance_unit = UTL_CNVT_KM;
        turn_right_in(n * 1000.0f);
        const std::vector<std::string> names = build(VPM_SAY_NEXT_TURN);
        const std::size_t head = voice::names_of(v, {105}).size();
        const std::size_t tail = voice::names_of(v, {183}).size() + 1; // the unit before it
        std::string out;
        for (std::size_t i = head; i + tail < names.size(); ++i)
            out += names[i];
        return fold(out);
    }
};

// 1 to 999, then each thousand with the endings that have rules of their own.
std::vector<int> numbers() {
    std::vector<int> out;
    for (int n = 1; n < 1000; ++n)
        out.push_back(n);
    for (int k = 1; k <= 9; ++k)
        for (int r : {0,  1,   11,  16,  21,  22,  28,  70,  71,  80,  81,  90, 91,
                      99, 100, 101, 111, 171, 181, 191, 200, 500, 501, 777, 999})
            out.push_back(1000 * k + r);
    return out;
}

TEST_F(NumberOrder, WordsComeInTheOrderOfTheSpellOutRules) {
    struct Language {
        const char *locale;
        std::uint16_t voice;
        const Lexicon *lexicon;
    } const languages[] = {
        {"de", kDe, &kGerman},
        {"fr", kFr, &kFrench},
        {"it", kIt, &kItalian},
        {"es", kEs, &kSpanish},
    };
    for (const Language &l : languages) {
        SCOPED_TRACE(l.locale);
        UErrorCode status = U_ZERO_ERROR;
        icu::RuleBasedNumberFormat spell(icu::URBNF_SPELLOUT, icu::Locale(l.locale), status);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        vpm_set_voice(l.voice);
        int wrong = 0;
        for (int n : numbers()) {
            if (wrong == 10)
                break;
            icu::UnicodeString text;
            spell.format(static_cast<std::int32_t>(n), text);
            std::string utf8;
            text.toUTF8String(utf8);
            const std::string ours = spoken(l.voice, n);
            const auto want = values(*l.lexicon, fold(utf8));
            const auto got = values(*l.lexicon, ours);
            ASSERT_TRUE(want.has_value()) << n << ": ICU's \"" << utf8 << "\" not read";
            ASSERT_TRUE(got.has_value()) << n << ": \"" << ours << "\" not read";
            if (*got != *want) {
                ++wrong;
                ADD_FAILURE() << n << ": \"" << ours << "\" against ICU's \"" << utf8 << "\"";
            }
        }
    }
}

} // namespace
