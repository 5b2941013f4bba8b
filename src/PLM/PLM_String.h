// The engine's string: an 8-bit, NUL-terminated text in the code page of the current language,
// in a heap buffer with its length. Every failed allocation or conversion, an index out of range
// and a text longer than 65535 characters are fatal assertions.
#pragma once

#include "ce/types.h"

#include <cstdint>

class PLM_String {
public:
    PLM_String();
    PLM_String(const char *text);  // null gives the empty string
    PLM_String(const WCHAR *text); // null gives the empty string
    PLM_String(const PLM_String &other);
    ~PLM_String();

    PLM_String &operator=(const PLM_String &other);
    PLM_String &operator=(const char *text); // null is a fatal assertion
    PLM_String &operator=(const WCHAR *text);

    std::uint16_t GetLength() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    char *GetBuffer();
    const char *GetBuffer() const;
    char *GetRawBuffer() const { return m_buffer; }
    char &ElementAt(int index);
    char GetAt(int index) const;

    // 0 equal, below 0 when this string sorts first, above 0 when it sorts after; an empty string
    // equals a null text.
    int Compare(const char *text) const;
    int Compare(const PLM_String &other) const;
    bool operator==(const char *text) const { return Compare(text) == 0; }
    bool operator==(const PLM_String &other) const { return Compare(other) == 0; }
    bool operator!=(const char *text) const { return Compare(text) != 0; }
    bool operator!=(const PLM_String &other) const { return Compare(other) != 0; }

    void Append(const char *text);
    void Append(char c); // NUL is ignored
    PLM_String operator+(const PLM_String &other) const;
    void Empty();
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void MakeUpper();
    void ReplaceAll(const char *what, const char *with);
    void TrimLeft();
    void TrimRight();

    // Empty when start is at or past the end; a negative count, or one reaching past the end,
    // takes the rest.
    PLM_String Mid(int start, int count) const;
    PLM_String Left(int count) const { return Mid(0, count); }
    // Index of the first occurrence at or after start, or -1.
    int Find(char c, int start = 0) const;
    int Find(const char *text, int start = 0) const;
    int ReverseFind(char c) const;

    static bool IsSpace(char c);

private:
    // Makes the text `length` bytes from `text` (which may lie in this string's own buffer).
    void assign(const char *text, std::size_t length);
    void assign_wide(const WCHAR *text);

    std::uint16_t m_length;
    char *m_buffer;
};
