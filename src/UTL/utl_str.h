// Name and text utilities on 8-bit texts in the text code page (1252): shortening and mixed case
// of map names, number suffixes, unique names, names stored at a bit offset and tokens. All work in
// place on callers' buffers.
#pragma once

#include "UTL/utl.h"

#include <cstddef>
#include <cstdint>

// Character classes of the 256 byte values.
inline constexpr std::uint16_t UTL_CC_NAME = 0x0001;   // space + - 0-9 A-Z _
inline constexpr std::uint16_t UTL_CC_VOWEL = 0x0004;  // A E I O U and a e i o u
inline constexpr std::uint16_t UTL_CC_LETTER = 0x0200; // A-Z a-z and the accented letters
inline constexpr std::uint16_t UTL_CC_LOWER = 0x0800;  // a-z and the accented small letters
extern const std::uint16_t utl_char_class[256];
inline bool utl_is_letter(char c) {
    return (utl_char_class[static_cast<unsigned char>(c)] & UTL_CC_LETTER) != 0;
}
inline bool utl_is_alnum(char c) {
    return utl_is_letter(c) || (c >= '0' && c <= '9');
}

// Shortens a name in place to at most `max_len` characters in stages (a maximum below 1 is a
// fatal assertion); with `name_chars_only` characters that are not name characters go first.
void utl_str_name_shorten(char *name, unsigned max_len, bool name_chars_only);
// Mixed case of an upper-case map name (code page 1252 or 0; names with a small letter stay).
void utl_str_name_case(std::uint16_t code_page, char *name);
// Offset 0: moves `size` bytes. Otherwise copies at most size - 1 characters up to the NUL,
// adding `offset` to each byte, and terminates.
void utl_str_cpy_ofs(char *dst, const char *src, std::size_t size, int offset);
// Writes " n" at *pos, moved left so that it and its NUL end at the buffer's last byte; *pos
// keeps the moved position. False (nothing written) when the buffer cannot hold the suffix.
bool utl_str_add_num_sfx(char *str, std::size_t *pos, std::size_t size, int n);
// Appends " 1", " 2", ... at the name's end until `exists` reports it absent. False when no
// number fits the buffer any more (the name then holds its first form).
using utl_exists_fn = bool (*)(const char *name, void *arg);
bool utl_str_make_unique(char *name, std::size_t size, utl_exists_fn exists, void *arg);
// Cuts trailing spaces, "_" and NULs of the first `len` bytes (0: the text's length).
unsigned utl_str_trim_trail(char *str, unsigned len);

// Names compare as they always did: upper-cased (ASCII letters only), then as signed 8-bit values,
// so that characters from 0x80 on sort before all others; at most `n` characters, a NUL ending a
// name sorts it before a longer one.
int utl_str_name_cmp(const char *a, const char *b, std::size_t n);

// Texts stored at a bit offset 0-7 inside packed records, least significant bit first.
std::uint8_t *utl_bit_cpy(const std::uint8_t *src, std::size_t n, std::uint8_t *dst, unsigned bit);
void utl_str_get_bits(const std::uint8_t *src, unsigned bit, std::size_t max_len, char *dst);
int utl_str_cmp_bits(const std::uint8_t *a, unsigned a_bit, const std::uint8_t *b, unsigned b_bit,
                     std::size_t max_len);

// Code page of the texts: double-byte flag and the set of lead bytes.
struct utl_cp_ctx {
    std::uint8_t double_byte;
    std::uint8_t lead[32]; // bit c % 8 of byte c / 8: c is a lead byte
};
// The context of the current text code page (1252 in every language: single-byte).
const utl_cp_ctx *utl_cp_ctx_cur();
// Cuts the first token off `str` at the first delimiter (replaced by NUL) and answers the text
// after it; none when no delimiter is found. A null string is a fatal assertion.
char *utl_get_tok(const utl_cp_ctx *cp, char *str, const char *delims);
// The first delimiter of `str`, or its terminating NUL.
char *utl_find_delim(const utl_cp_ctx *cp, char *str, const char *delims);
