// Text tables: the current language, the offset index into its string pool and the lookups.
//
// Lookups come from every thread without a lock while the user-interface thread may switch the
// language. A language's offsets are therefore built once, into an index of its own, before the
// language is published as the current one; a lookup that races a switch reads one consistent
// pair of pool and offsets, never the offsets of one pool applied to another.

#include "TXT/txt.h"

#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "VPM/vpm.h"

#include <atomic>
#include <cstring>

// String pools generated from res/txt_*.txt: the texts of a language in id order, each ended by a
// NUL byte.
extern const char txt_pool_en[];
extern const char txt_pool_de[];
extern const char txt_pool_fr[];
extern const char txt_pool_it[];
extern const char txt_pool_es[];

namespace {

struct txt_lang {
    std::uint16_t reserved;
    std::uint16_t codepage;
    const char *pool;
};

constexpr std::uint8_t kLangCount = 5;

const txt_lang kLangs[kLangCount] = {
    {0, 1252, txt_pool_en}, {0, 1252, txt_pool_de}, {0, 1252, txt_pool_fr},
    {0, 1252, txt_pool_it}, {0, 1252, txt_pool_es},
};

// The language codes of map labels, per language.
constexpr std::uint8_t kLabelLang[kLangCount] = {4, 2, 1, 5, 8};

// Offsets of the texts from the start of their pool; a pool is therefore at most 64 KB.
std::uint16_t g_offsets[kLangCount][TXT_COUNT];
bool g_indexed[kLangCount];

std::atomic<std::uint8_t> g_current{TXT_LANG_NONE};

const char kEmpty[] = "";

void build_index(std::uint8_t lang) {
    if (g_indexed[lang])
        return;
    const char *pool = kLangs[lang].pool;
    const char *p = pool;
    for (txt_id id = 0; id < TXT_COUNT; ++id) {
        g_offsets[lang][id] = static_cast<std::uint16_t>(p - pool);
        p += std::strlen(p) + 1;
    }
    g_indexed[lang] = true;
}

} // namespace

const char *txt_get(txt_id id) {
    const std::uint8_t lang = g_current.load(std::memory_order_acquire);
    if (lang >= kLangCount)
        tsk_assert_fail(__FILE__, __LINE__);
    if (id >= TXT_COUNT)
        return kEmpty;
    return kLangs[lang].pool + g_offsets[lang][id];
}

void txt_set_language(std::uint8_t index) {
    if (index >= kLangCount)
        return;
    build_index(index);
    // Published before the event goes out, so that whatever redraws on it finds the new texts.
    const std::uint8_t previous = g_current.exchange(index, std::memory_order_acq_rel);
    if (previous != TXT_LANG_NONE) {
        mdb_lbl_lang_set(kLabelLang[index]);
        vpm_event(VPM_EVT_LANGUAGE);
    }
}

std::uint8_t txt_get_language() {
    return g_current.load(std::memory_order_acquire);
}

std::uint8_t txt_get_language_count() {
    return kLangCount;
}

UINT txt_get_codepage(std::uint8_t index) {
    if (index >= kLangCount)
        tsk_assert_fail(__FILE__, __LINE__);
    return kLangs[index].codepage;
}

const char *txt_get_pool(std::uint8_t index) {
    if (index >= kLangCount)
        tsk_assert_fail(__FILE__, __LINE__);
    return kLangs[index].pool;
}

UINT txt_conv_codepage() {
    const std::uint8_t lang = txt_get_language();
    const UINT cp = lang < kLangCount ? kLangs[lang].codepage : 0;
    return cp != 0 ? cp : 1252;
}

void txt_reset() {
    g_current.store(TXT_LANG_NONE, std::memory_order_release);
}

void txt_init() {
    txt_reset();
    txt_set_language(0);
}

void txt_pwrup() {}
