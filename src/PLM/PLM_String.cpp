/*
 * Keeps an 8-bit text in a heap buffer of its own, with the length cached beside it. Operations
 * that can lengthen the text fill a new buffer from allocate, free the old one and then store
 * pointer and length together, so pointers from GetBuffer go stale; trimming, emptying and
 * upper-casing work in place. The converting and copy constructors delegate to the default one
 * first, because assign and assign_wide free whatever m_buffer holds.
 */
#include "PLM/PLM_String.h"

#include "TSK/tsk.h"
#include "TSK/tsk_ui.h"
#include "ce/files.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The largest value m_length can hold; as allocate enforces it, the later casts to uint16_t lose
// nothing.
constexpr std::size_t kMaxLength = 0xFFFF;
constexpr std::size_t kFormatBuffer = 1024;

// The length excludes the terminator: allocate(0) still gives one byte for the NUL.
char *allocate(std::size_t length) {
    if (length > kMaxLength)
        tsk_assert_fail(__FILE__, __LINE__);
    auto *p = static_cast<char *>(std::malloc(length + 1));
    if (!p)
        tsk_assert_fail(__FILE__, __LINE__);
    return p;
}

} // namespace

PLM_String::PLM_String() : m_length(0), m_buffer(allocate(0)) {
    m_buffer[0] = '\0';
}

PLM_String::PLM_String(const char *text) : PLM_String() {
    if (text)
        assign(text, std::strlen(text));
}

PLM_String::PLM_String(const WCHAR *text) : PLM_String() {
    if (text)
        assign_wide(text);
}

PLM_String::PLM_String(const PLM_String &other) : PLM_String() {
    assign(other.m_buffer, other.m_length);
}

PLM_String::~PLM_String() {
    std::free(m_buffer);
}

PLM_String &PLM_String::operator=(const PLM_String &other) {
    if (this != &other)
        assign(other.m_buffer, other.m_length);
    return *this;
}

PLM_String &PLM_String::operator=(const char *text) {
    if (!text)
        tsk_assert_fail(__FILE__, __LINE__);
    if (text != m_buffer)
        assign(text, std::strlen(text));
    return *this;
}

PLM_String &PLM_String::operator=(const WCHAR *text) {
    // Null gives the empty string here, unlike the char overload.
    assign_wide(text ? text : u"");
    return *this;
}

void PLM_String::assign(const char *text, std::size_t length) {
    // The new buffer is filled before the old one goes, so that a text taken from this string's
    // own buffer stays readable.
    char *buffer = allocate(length);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    std::free(m_buffer);
    m_buffer = buffer;
    m_length = static_cast<std::uint16_t>(length);
}

void PLM_String::assign_wide(const WCHAR *text) {
    const UINT cp = tsk_ui_code_page();
    // A source length of -1 makes the count include the NUL: "abc" in a single-byte code page
    // gives n = 4 and a stored length of 3.
    const int n = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        tsk_assert_fail(__FILE__, __LINE__);
    char *buffer = allocate(static_cast<std::size_t>(n) - 1);
    if (WideCharToMultiByte(cp, 0, text, -1, buffer, n, nullptr, nullptr) != n) {
        std::free(buffer);
        tsk_assert_fail(__FILE__, __LINE__);
    }
    std::free(m_buffer);
    m_buffer = buffer;
    m_length = static_cast<std::uint16_t>(n - 1);
}

char *PLM_String::GetBuffer() {
    if (!m_buffer)
        tsk_assert_fail(__FILE__, __LINE__);
    return m_buffer;
}

const char *PLM_String::GetBuffer() const {
    if (!m_buffer)
        tsk_assert_fail(__FILE__, __LINE__);
    return m_buffer;
}

char &PLM_String::ElementAt(int index) {
    // An index equal to m_length is refused too, so the terminator cannot be overwritten through
    // the reference.
    if (!m_buffer || index < 0 || index >= m_length)
        tsk_assert_fail(__FILE__, __LINE__);
    return m_buffer[index];
}

char PLM_String::GetAt(int index) const {
    if (!m_buffer || index < 0 || index >= m_length)
        tsk_assert_fail(__FILE__, __LINE__);
    return m_buffer[index];
}

int PLM_String::Compare(const char *text) const {
    // Null and "" are settled before strcmp, which must not get a null and orders by byte value,
    // not by language rules.
    const bool other_empty = !text || text[0] == '\0';
    if (m_length == 0)
        return other_empty ? 0 : -1;
    if (other_empty)
        return 1;
    return std::strcmp(m_buffer, text);
}

int PLM_String::Compare(const PLM_String &other) const {
    return Compare(other.m_buffer);
}

void PLM_String::Append(const char *text) {
    if (!text || text[0] == '\0')
        return;
    const std::size_t add = std::strlen(text);
    // The sum is a size_t, so 65000 + 1000 reaches allocate's check as 66000 instead of wrapping.
    char *buffer = allocate(m_length + add);
    std::memcpy(buffer, m_buffer, m_length);
    // One byte more brings the NUL along. The old buffer is still alive, so text may lie in it:
    // "ab" appended to itself gives "abab".
    std::memcpy(buffer + m_length, text, add + 1);
    std::free(m_buffer);
    m_buffer = buffer;
    m_length = static_cast<std::uint16_t>(m_length + add);
}

void PLM_String::Append(char c) {
    const char text[2] = {c, '\0'};
    Append(text);
}

PLM_String PLM_String::operator+(const PLM_String &other) const {
    PLM_String result(*this);
    result.Append(other.m_buffer);
    return result;
}

void PLM_String::Empty() {
    if (!m_buffer)
        tsk_assert_fail(__FILE__, __LINE__);
    m_length = 0;
    m_buffer[0] = '\0';
}

void PLM_String::Format(const char *format, ...) {
    char scratch[kFormatBuffer];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so 1023 characters fit and 1024 assert; a cut text
    // is never stored.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof scratch)
        tsk_assert_fail(__FILE__, __LINE__);
    assign(scratch, static_cast<std::size_t>(n));
}

void PLM_String::MakeUpper() {
    for (std::uint16_t i = 0; i < m_length; ++i) {
        // As unsigned char, bytes from 0x80 up compare as 128 to 255 even where char is signed.
        const auto c = static_cast<unsigned char>(m_buffer[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE))
            m_buffer[i] = static_cast<char>(c - 0x20);
    }
}

void PLM_String::ReplaceAll(const char *what, const char *with) {
    if (!what || !with)
        tsk_assert_fail(__FILE__, __LINE__);
    const std::size_t what_len = std::strlen(what);
    // strstr finds an empty text at every position, so the loops below would never advance.
    if (what_len == 0)
        return;
    const std::size_t with_len = std::strlen(with);
    std::size_t hits = 0;
    // The search resumes behind the whole hit: "aa" occurs once in "aaa". The copying loop must
    // step the same way, since this count sizes its buffer.
    for (const char *p = std::strstr(m_buffer, what); p; p = std::strstr(p + what_len, what))
        ++hits;
    if (hits == 0)
        return;
    // Replacing "-" with "::" in "a-b-c" needs 5 - 2 + 4 = 7 characters.
    char *buffer = allocate(m_length - hits * what_len + hits * with_len);
    char *out = buffer;
    const char *from = m_buffer;
    for (const char *p = std::strstr(from, what); p; p = std::strstr(from, what)) {
        std::memcpy(out, from, static_cast<std::size_t>(p - from));
        out += p - from;
        std::memcpy(out, with, with_len);
        out += with_len;
        from = p + what_len;
    }
    // Copies the rest behind the last hit, NUL included.
    std::strcpy(out, from);
    std::free(m_buffer);
    m_buffer = buffer;
    m_length = static_cast<std::uint16_t>(std::strlen(buffer));
}

void PLM_String::TrimLeft() {
    std::uint16_t n = 0;
    while (n < m_length && IsSpace(m_buffer[n]))
        ++n;
    if (n == 0)
        return;
    m_length = static_cast<std::uint16_t>(m_length - n);
    // The ranges overlap, hence memmove; m_length is already reduced, and the extra byte is the
    // NUL.
    std::memmove(m_buffer, m_buffer + n, m_length + 1u);
}

void PLM_String::TrimRight() {
    while (m_length > 0 && IsSpace(m_buffer[m_length - 1]))
        --m_length;
    m_buffer[m_length] = '\0';
}

PLM_String PLM_String::Mid(int start, int count) const {
    PLM_String result;
    if (start < 0)
        start = 0;
    if (start >= m_length)
        return result;
    // For "hello" with start 3 and count 5, rest is 2 and the result "lo". A negative start does
    // not shorten count.
    const int rest = m_length - start;
    if (count < 0 || count > rest)
        count = rest;
    result.assign(m_buffer + start, static_cast<std::size_t>(count));
    return result;
}

int PLM_String::Find(char c, int start) const {
    if (start < 0)
        start = 0;
    for (int i = start; i < m_length; ++i)
        if (m_buffer[i] == c)
            return i;
    return -1;
}

int PLM_String::Find(const char *text, int start) const {
    if (!text)
        tsk_assert_fail(__FILE__, __LINE__);
    if (start < 0)
        start = 0;
    // A start equal to the length is allowed: the search then sees just the NUL, where an empty
    // text is found.
    if (start > m_length)
        return -1;
    const char *p = std::strstr(m_buffer + start, text);
    return p ? static_cast<int>(p - m_buffer) : -1;
}

int PLM_String::ReverseFind(char c) const {
    // A signed index lets an empty string start at -1 and skip the loop.
    for (int i = m_length - 1; i >= 0; --i)
        if (m_buffer[i] == c)
            return i;
    return -1;
}

bool PLM_String::IsSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
