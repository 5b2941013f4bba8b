// CString: a UTF-16 text with the class library's calls, over std::u16string.
//
// Format follows the platform's conventions: %s takes a wide text (a CString or a const WCHAR *),
// %S (and %hs) a narrow one in code page 1252, %ls and %ws a wide one. Each argument is checked
// against its conversion: a conversion whose argument is missing or of another kind prints "?"
// and writes a line to the log; a wrong argument is never read as something it is not.
#pragma once

#include "ce/types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class CString;

namespace afx {

// One argument of CString::Format, as its kind and value.
struct FormatArg {
    enum class Kind { Signed, Unsigned, Double, Wide, Narrow, Pointer };
    Kind kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    const char16_t *wide = nullptr;
    const char *narrow = nullptr;
    const void *pointer = nullptr;
};

FormatArg format_arg(const CString &s);
inline FormatArg format_arg(const char16_t *s) {
    FormatArg a{FormatArg::Kind::Wide};
    a.wide = s;
    return a;
}
inline FormatArg format_arg(char16_t *s) {
    return format_arg(static_cast<const char16_t *>(s));
}
inline FormatArg format_arg(const char *s) {
    FormatArg a{FormatArg::Kind::Narrow};
    a.narrow = s;
    return a;
}
inline FormatArg format_arg(char *s) {
    return format_arg(static_cast<const char *>(s));
}
inline FormatArg format_arg(std::nullptr_t) {
    FormatArg a{FormatArg::Kind::Pointer};
    return a;
}
template <class T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> FormatArg format_arg(T v) {
    FormatArg a{FormatArg::Kind::Signed};
    if constexpr (std::is_floating_point_v<T>) {
        a.kind = FormatArg::Kind::Double;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_enum_v<T>) {
        a.i = static_cast<std::int64_t>(v);
    } else if constexpr (std::is_signed_v<T>) {
        a.i = v;
    } else {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = v;
    }
    return a;
}
template <class T>
requires(!std::is_same_v<std::remove_cv_t<T>, char> &&
         !std::is_same_v<std::remove_cv_t<T>, char16_t>) FormatArg format_arg(T *p) {
    FormatArg a{FormatArg::Kind::Pointer};
    a.pointer = p;
    return a;
}

// Formats `fmt` with the arguments; see the top of this file.
std::u16string format(std::u16string_view fmt, const std::vector<FormatArg> &args);

// Code page 1252 to and from UTF-16.
std::u16string widen(std::string_view s);
std::string narrow(std::u16string_view s);

} // namespace afx

class CString {
public:
    CString() = default;
    CString(const CString &) = default;
    CString(CString &&) noexcept = default;
    CString(const WCHAR *s) : s_(s ? s : u"") {}
    CString(const WCHAR *s, int length)
        : s_(s ? std::u16string(s, length > 0 ? length : 0) : u"") {}
    CString(const char *s) : s_(s ? afx::widen(s) : u"") {}
    CString(WCHAR ch, int repeat = 1) : s_(repeat > 0 ? repeat : 0, ch) {}
    CString(std::u16string s) : s_(std::move(s)) {}
    CString &operator=(const CString &) = default;
    CString &operator=(CString &&) noexcept = default;
    CString &operator=(const WCHAR *s) {
        s_ = s ? s : u"";
        return *this;
    }
    CString &operator=(const char *s) {
        s_ = s ? afx::widen(s) : u"";
        return *this;
    }
    CString &operator=(WCHAR ch) {
        s_.assign(1, ch);
        return *this;
    }

    int GetLength() const { return static_cast<int>(s_.size()); }
    BOOL IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    // 0 for an index outside the text.
    WCHAR GetAt(int i) const { return i >= 0 && i < GetLength() ? s_[i] : 0; }
    WCHAR operator[](int i) const { return GetAt(i); }
    void SetAt(int i, WCHAR ch) {
        if (i >= 0 && i < GetLength())
            s_[i] = ch;
    }
    operator const WCHAR *() const { return s_.c_str(); }
    const WCHAR *GetString() const { return s_.c_str(); }
    const std::u16string &str() const { return s_; }

    CString &operator+=(const CString &o) {
        s_ += o.s_;
        return *this;
    }
    CString &operator+=(const WCHAR *o) {
        if (o)
            s_ += o;
        return *this;
    }
    CString &operator+=(WCHAR ch) {
        s_ += ch;
        return *this;
    }
    friend CString operator+(const CString &a, const CString &b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString &a, const WCHAR *b) { return a + CString(b); }
    friend CString operator+(const WCHAR *a, const CString &b) { return CString(a) + b; }
    friend CString operator+(const CString &a, WCHAR b) { return CString(a.s_ + b); }
    friend bool operator==(const CString &a, const CString &b) { return a.s_ == b.s_; }
    friend bool operator==(const CString &a, const WCHAR *b) { return a.s_ == (b ? b : u""); }
    friend bool operator<(const CString &a, const CString &b) { return a.s_ < b.s_; }

    int Compare(const WCHAR *o) const;
    // Case-insensitive for ASCII and the letters of code page 1252.
    int CompareNoCase(const WCHAR *o) const;
    int Find(WCHAR ch, int start = 0) const;
    int Find(const WCHAR *sub, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindOneOf(const WCHAR *set) const;
    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first) const;
    CString Mid(int first, int n) const;
    CString SpanIncluding(const WCHAR *set) const;
    CString SpanExcluding(const WCHAR *set) const;
    CString &MakeUpper();
    CString &MakeLower();
    CString &MakeReverse();
    CString &TrimLeft();
    CString &TrimRight();
    CString &Trim() { return TrimLeft().TrimRight(); }
    CString &TrimLeft(WCHAR ch);
    CString &TrimRight(WCHAR ch);
    int Replace(WCHAR from, WCHAR to);
    int Replace(const WCHAR *from, const WCHAR *to);
    int Remove(WCHAR ch);
    int Insert(int index, WCHAR ch);
    int Insert(int index, const WCHAR *s);
    int Delete(int index, int count = 1);

    // A writable buffer of at least `min_length` characters; ReleaseBuffer(-1) takes the text up
    // to its first zero.
    WCHAR *GetBuffer(int min_length = 0);
    WCHAR *GetBufferSetLength(int length);
    void ReleaseBuffer(int length = -1);

    // The string resource `id` of the program's module; FALSE (and an empty text) when missing.
    BOOL LoadString(UINT id);

    template <class... A> void Format(const WCHAR *fmt, const A &...args) {
        s_ = afx::format(fmt ? fmt : u"", {afx::format_arg(args)...});
    }
    // The format is the string resource `id`.
    template <class... A> void Format(UINT id, const A &...args) {
        CString f;
        f.LoadString(id);
        s_ = afx::format(f.s_, {afx::format_arg(args)...});
    }
    template <class... A> void AppendFormat(const WCHAR *fmt, const A &...args) {
        s_ += afx::format(fmt ? fmt : u"", {afx::format_arg(args)...});
    }

private:
    std::u16string s_;
};

inline afx::FormatArg afx::format_arg(const CString &s) {
    return format_arg(s.GetString());
}
