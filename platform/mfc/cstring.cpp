// CString and its checked Format.

#include "mfc/afxstr.h"

#include "ce/files.h"
#include "gwe/res.h"
#include "host/log.h"

#include <algorithm>
#include <cstdio>

namespace {

// Adds 32 to a capital, so É (0xC9) becomes é (0xE9). 0xD7 is left out because it is the
// multiplication sign and would turn into the division sign 0xF7. CompareNoCase and MakeLower both
// rely on this mapping.
char16_t fold(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    // The upper-case letters of code page 1252 (À-Þ without ×).
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    return c;
}

// The reverse of fold: 0xF7 is skipped for the same reason, and ß (0xDF) and ÿ (0xFF) lie outside
// the range, so they come back unchanged.
char16_t upper(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    return c;
}

bool is_space(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

} // namespace

namespace afx {

// Converts in two calls, one to learn the length and one to fill the buffer. The byte count is
// passed explicitly, so no terminator is needed or counted. Empty input returns early because the
// conversion call treats a length of zero as an error; a failed conversion also gives an empty
// text.
std::u16string widen(std::string_view s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(1252, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(1252, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Works like widen in the other direction, with the same two calls and the same empty result on
// failure.
std::string narrow(std::u16string_view s) {
    if (s.empty())
        return {};
    const int n = WideCharToMultiByte(1252, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(1252, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

namespace {

// The largest width or precision a format gets; larger ones are cut to it.
constexpr int kMaxWidth = 4096;

// One parsed % conversion. In width and precision, -1 means not given, which differs from 0:
// "%.0s" cuts the text to nothing, while "%s" prints all of it.
struct Conversion {
    // The flag characters in the order written; they are handed on to snprintf for numbers, while
    // pad looks for '-' alone.
    std::string flags;
    int width = -1;
    int precision = -1;
    bool narrow_text = false; // h, S
    bool wide_text = false;   // l, w
    char conv = 0;
};

// Puts a question mark where the field would have been, so the rest of the format still gets
// printed. The index counts from zero and is logged counting from one.
void mismatch(std::u16string &out, const Conversion &cv, std::size_t index, const char *why) {
    out += u'?';
    host::log("CString::Format: %" + std::string(1, cv.conv) + " (argument " +
              std::to_string(index + 1) + ") " + why + "; printed \"?\"");
}

// The phrases complete the "is ..." message that format passes to mismatch.
const char *kind_name(FormatArg::Kind k) {
    switch (k) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Unsigned:
        return "an integer";
    case FormatArg::Kind::Double:
        return "a floating-point number";
    case FormatArg::Kind::Wide:
        return "a wide text";
    case FormatArg::Kind::Narrow:
        return "a narrow text";
    case FormatArg::Kind::Pointer:
        return "a pointer";
    }
    return "?";
}

// Pads a converted field to the conversion's width.
void pad(std::u16string &out, std::u16string field, const Conversion &cv) {
    const bool left = cv.flags.find('-') != std::string::npos;
    // A width that is absent (-1) or zero adds nothing, and a field longer than the width is kept
    // whole. With width 5 and the field "ab", three spaces are added, on the right if the '-' flag
    // is set. The '0' flag has no effect here.
    if (cv.width > 0 && static_cast<int>(field.size()) < cv.width) {
        const std::size_t n = static_cast<std::size_t>(cv.width) - field.size();
        if (left)
            field.append(n, u' ');
        else
            field.insert(0, n, u' ');
    }
    out += field;
}

// Widens the output of snprintf; the step through unsigned char keeps a byte above 0x7F from being
// sign-extended.
std::u16string from_ascii(const char *s) {
    std::u16string r;
    for (; *s; ++s)
        r += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return r;
}

} // namespace

// Walks the format once, copying plain characters and turning each conversion into text. The
// arguments carry their kind, so each conversion can check what it was given before using it. The
// index next is shared by stars and conversions, and arguments are used strictly in order.
std::u16string format(std::u16string_view fmt, const std::vector<FormatArg> &args) {
    std::u16string out;
    std::size_t next = 0;
    // Hands out the next argument. When none is left it has already written the "?", so the caller
    // just leaves its case. The index moves on before the kind is checked, which keeps later
    // conversions lined up after a mismatch and is why the messages use next - 1.
    const auto take = [&](const Conversion &cv, const FormatArg *&arg) {
        if (next >= args.size()) {
            mismatch(out, cv, next, "has no argument");
            arg = nullptr;
            return false;
        }
        arg = &args[next++];
        return true;
    };
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char16_t c = fmt[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // A doubled percent sign prints one and uses no argument; the extra step of i passes over
        // the second sign.
        if (i + 1 < fmt.size() && fmt[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        Conversion cv;
        std::size_t j = i + 1;
        while (j < fmt.size() && std::u16string_view(u"-+ #0").find(fmt[j]) != std::u16string::npos)
            cv.flags += static_cast<char>(fmt[j++]);
        // Reads a width or precision, either from digits or from an argument through '*'. Without
        // digits the value stays as the caller set it. If the argument due for a star is not an
        // integer, it is left for the conversion itself.
        const auto number = [&](int &into) {
            if (j < fmt.size() && fmt[j] == u'*') {
                ++j;
                const FormatArg *a = nullptr;
                if (next < args.size() && (args[next].kind == FormatArg::Kind::Signed ||
                                           args[next].kind == FormatArg::Kind::Unsigned)) {
                    a = &args[next++];
                    // Kept within the written widths' bound either way: a negative width is
                    // turned round below, a negative precision counts as none.
                    into = a->kind == FormatArg::Kind::Signed
                               ? static_cast<int>(
                                     std::clamp<std::int64_t>(a->i, -kMaxWidth, kMaxWidth))
                               : static_cast<int>(std::min<std::uint64_t>(a->u, kMaxWidth));
                }
                return;
            }
            while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') {
                // The first digit replaces the "not given" value, so "12" goes from -1 to 1 to 12.
                // Cutting to the bound after each digit keeps a long run of digits from
                // overflowing the int.
                into = (into < 0 ? 0 : into) * 10 + (fmt[j] - u'0');
                if (into > kMaxWidth)
                    into = kMaxWidth;
                ++j;
            }
        };
        number(cv.width);
        // A negative width from a star means left-aligned: -8 becomes the '-' flag with width 8.
        // The value -1 is left alone since it marks a width that was not given.
        if (cv.width < 0 && cv.width != -1) {
            cv.flags += '-';
            cv.width = -cv.width;
        }
        if (j < fmt.size() && fmt[j] == u'.') {
            ++j;
            // Set before the digits are read, so that a point with nothing after it means a
            // precision of zero, as in C.
            cv.precision = 0;
            number(cv.precision);
        }
        // Length modifiers: sizes of integers do not matter here (every integer arrives whole);
        // h, l and w choose the width of texts.
        while (j < fmt.size()) {
            const char16_t m = fmt[j];
            if (m == u'h') {
                cv.narrow_text = true;
                ++j;
            } else if (m == u'l' || m == u'w') {
                cv.wide_text = true;
                ++j;
            } else if (m == u'L' || m == u'q' || m == u'j' || m == u'z' || m == u't') {
                ++j;
            } else if (m == u'I' && fmt.substr(j, 3) == u"I64") {
                j += 3;
            } else {
                break;
            }
        }
        // The format ended inside a conversion, as in "abc%-5". Everything from the percent sign
        // on is copied out, not just the sign.
        if (j >= fmt.size()) {
            // A lone % at the end is printed as it stands.
            out.append(fmt.substr(i));
            break;
        }
        // A letter outside ASCII is no conversion: it is printed as written (the default below).
        const char16_t letter = fmt[j];
        cv.conv = letter < 0x80 ? static_cast<char>(letter) : '\0';
        // Moves the outer loop to the conversion letter; its own increment then steps past it.
        i = j;
        const FormatArg *arg = nullptr;
        // The specification for snprintf is built afresh from the parsed parts, so stars are
        // resolved, sizes are bounded and the length modifiers are dropped. "%-*hd" with a width
        // argument of 8 becomes "%-8", and the integer case adds "lld" to match the 64-bit value
        // it passes.
        std::string cflags = "%" + cv.flags;
        if (cv.width >= 0)
            cflags += std::to_string(cv.width);
        if (cv.precision >= 0)
            cflags += "." + std::to_string(cv.precision);
        // Room for the widest field: a width or precision at its bound and the digits of the
        // largest double.
        char buf[2 * kMaxWidth + 512];
        switch (cv.conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (!take(cv, arg))
                break;
            if (arg->kind != FormatArg::Kind::Signed && arg->kind != FormatArg::Kind::Unsigned) {
                mismatch(out, cv, next - 1, (std::string("is ") + kind_name(arg->kind)).c_str());
                break;
            }
            const bool is_signed_conv = cv.conv == 'd' || cv.conv == 'i';
            if (is_signed_conv) {
                const long long v =
                    arg->kind == FormatArg::Kind::Signed ? arg->i : static_cast<long long>(arg->u);
                std::snprintf(buf, sizeof buf, (cflags + "lld").c_str(), v);
            } else {
                // A negative value prints as the 32-bit word it is on the handheld, unless it
                // does not fit one.
                unsigned long long v = arg->u;
                if (arg->kind == FormatArg::Kind::Signed)
                    v = arg->i >= INT32_MIN ? static_cast<std::uint32_t>(arg->i)
                                            : static_cast<unsigned long long>(arg->i);
                std::snprintf(buf, sizeof buf, (cflags + "ll" + cv.conv).c_str(), v);
            }
            out += from_ascii(buf);
            break;
        }
        case 'c':
        case 'C': {
            if (!take(cv, arg))
                break;
            if (arg->kind != FormatArg::Kind::Signed && arg->kind != FormatArg::Kind::Unsigned) {
                mismatch(out, cv, next - 1, (std::string("is ") + kind_name(arg->kind)).c_str());
                break;
            }
            const std::uint64_t v =
                arg->kind == FormatArg::Kind::Signed ? static_cast<std::uint64_t>(arg->i) : arg->u;
            std::u16string field;
            // The narrow form takes one byte and converts it through code page 1252, so 0x80 gives
            // the euro sign. The wide form takes the low 16 bits as one UTF-16 unit.
            if (cv.conv == 'C' || cv.narrow_text)
                field = widen(std::string(1, static_cast<char>(v & 0xFF)));
            else
                field.assign(1, static_cast<char16_t>(v & 0xFFFF));
            // Characters, texts and pointers do not get their width from snprintf, so pad applies
            // it. For integers and floating-point numbers the width is already in cflags.
            pad(out, field, cv);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            if (!take(cv, arg))
                break;
            if (arg->kind != FormatArg::Kind::Double) {
                mismatch(out, cv, next - 1, (std::string("is ") + kind_name(arg->kind)).c_str());
                break;
            }
            std::snprintf(buf, sizeof buf, (cflags + cv.conv).c_str(), arg->d);
            out += from_ascii(buf);
            break;
        }
        case 's':
        case 'S': {
            if (!take(cv, arg))
                break;
            // Plain %s expects wide text and %S narrow text. An h makes either one narrow, even
            // when an l or w is also present; l or w without h makes %S wide.
            const bool want_narrow = cv.narrow_text || (cv.conv == 'S' && !cv.wide_text);
            const auto want = want_narrow ? FormatArg::Kind::Narrow : FormatArg::Kind::Wide;
            // A null pointer without a text type fits both widths, so it is accepted before the
            // kind is compared.
            if (arg->kind == FormatArg::Kind::Pointer && !arg->pointer) {
                pad(out, u"(null)", cv);
                break;
            }
            // Reading a text in the wrong character width would run over its end or print rubbish,
            // so a differing kind is reported and its pointer is not followed.
            if (arg->kind != want) {
                mismatch(out, cv, next - 1, (std::string("is ") + kind_name(arg->kind)).c_str());
                break;
            }
            std::u16string field;
            if (want_narrow)
                field = arg->narrow ? widen(arg->narrow) : u"(null)";
            else
                field = arg->wide ? std::u16string(arg->wide) : u"(null)";
            // The precision counts UTF-16 units after conversion. The whole text has been copied
            // by then, so it must end in a zero even when a precision is given, unlike in C's
            // printf.
            if (cv.precision >= 0 && static_cast<int>(field.size()) > cv.precision)
                field.resize(static_cast<std::size_t>(cv.precision));
            pad(out, field, cv);
            break;
        }
        case 'p': {
            if (!take(cv, arg))
                break;
            if (arg->kind != FormatArg::Kind::Pointer && arg->kind != FormatArg::Kind::Wide &&
                arg->kind != FormatArg::Kind::Narrow) {
                mismatch(out, cv, next - 1, (std::string("is ") + kind_name(arg->kind)).c_str());
                break;
            }
            const void *p = arg->kind == FormatArg::Kind::Wide     ? arg->wide
                            : arg->kind == FormatArg::Kind::Narrow ? arg->narrow
                                                                   : arg->pointer;
            // The digits have a fixed form: at least eight, in upper case, and more if the address
            // needs them. Of the parsed parts just the width and the '-' flag apply, through pad.
            std::snprintf(buf, sizeof buf, "%08llX",
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
            pad(out, from_ascii(buf), cv);
            break;
        }
        case 'n':
            // Writing through an argument is never done.
            host::log("CString::Format: %n is not supported; printed nothing");
            // The argument is still passed over so that the following conversions get theirs. Not
            // going through take means that a missing one prints no "?".
            if (next < args.size())
                ++next;
            break;
        default:
            // An unknown conversion is printed as written.
            out += u'%';
            // The letter itself uses no argument, so the next conversion gets the one that was
            // due.
            out += letter;
            break;
        }
    }
    // Surplus arguments are harmless to the result, so they are merely logged.
    if (next < args.size())
        host::log("CString::Format: " + std::to_string(args.size() - next) +
                  " argument(s) more than the format uses");
    return out;
}

} // namespace afx

// Compares UTF-16 units by value, without regard to language or case. A null pointer counts as the
// empty text, and the result is reduced to -1, 0 or 1.
int CString::Compare(const WCHAR *o) const {
    const std::u16string_view b(o ? o : u"");
    const int c = std::u16string_view(s_).compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compares the folded characters, then lets the shorter text come first: "abc" against "ABCD"
// gives -1. Because letters are folded down, '_' sorts before 'A' here but after it in Compare.
int CString::CompareNoCase(const WCHAR *o) const {
    const std::u16string_view b(o ? o : u"");
    const std::size_t n = std::min(s_.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = fold(s_[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return s_.size() == b.size() ? 0 : s_.size() < b.size() ? -1 : 1;
}

// A start equal to the length is refused, as no character stands there. The substring form below
// accepts it, so an empty substring can be found at the very end.
int CString::Find(WCHAR ch, int start) const {
    if (start < 0 || start >= GetLength())
        return -1;
    const auto p = s_.find(ch, static_cast<std::size_t>(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const WCHAR *sub, int start) const {
    if (!sub || start < 0 || start > GetLength())
        return -1;
    const auto p = s_.find(sub, static_cast<std::size_t>(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(WCHAR ch) const {
    const auto p = s_.rfind(ch);
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const WCHAR *set) const {
    if (!set)
        return -1;
    const auto p = s_.find_first_of(set);
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

CString CString::Left(int n) const {
    return CString(s_.substr(0, static_cast<std::size_t>(std::clamp(n, 0, GetLength()))));
}

CString CString::Right(int n) const {
    // The clamp must come before the subtraction below, which would wrap around for a count larger
    // than the text.
    n = std::clamp(n, 0, GetLength());
    return CString(s_.substr(s_.size() - static_cast<std::size_t>(n)));
}

// Passes the full length as the count and leaves the cutting to the other form: for "hello",
// Mid(2) asks for 5 characters and gets the 3 that remain.
CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int n) const {
    // The position has to be bounded first, since the limit for n is what remains after it.
    // Comparing with the remainder also avoids adding first and n, which could overflow.
    first = std::clamp(first, 0, GetLength());
    n = std::clamp(n, 0, GetLength() - first);
    return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n)));
}

// Returns the leading run of characters found in the set. If no other character occurs the whole
// text is returned; a null set gives an empty result.
CString CString::SpanIncluding(const WCHAR *set) const {
    const auto p = set ? s_.find_first_not_of(set) : 0;
    return Left(p == std::u16string::npos ? GetLength() : static_cast<int>(p));
}

// The counterpart of SpanIncluding: the run ends at the first character from the set, so a null
// set returns the whole text.
CString CString::SpanExcluding(const WCHAR *set) const {
    const auto p = set ? s_.find_first_of(set) : std::u16string::npos;
    return Left(p == std::u16string::npos ? GetLength() : static_cast<int>(p));
}

CString &CString::MakeUpper() {
    for (auto &c : s_)
        c = upper(c);
    return *this;
}

CString &CString::MakeLower() {
    for (auto &c : s_)
        c = fold(c);
    return *this;
}

CString &CString::MakeReverse() {
    std::reverse(s_.begin(), s_.end());
    return *this;
}

CString &CString::TrimLeft() {
    std::size_t i = 0;
    while (i < s_.size() && is_space(s_[i]))
        ++i;
    // Erasing the counted run in one go moves the remaining text once instead of once per space.
    s_.erase(0, i);
    return *this;
}

CString &CString::TrimRight() {
    while (!s_.empty() && is_space(s_.back()))
        s_.pop_back();
    return *this;
}

CString &CString::TrimLeft(WCHAR ch) {
    std::size_t i = 0;
    while (i < s_.size() && s_[i] == ch)
        ++i;
    s_.erase(0, i);
    return *this;
}

CString &CString::TrimRight(WCHAR ch) {
    while (!s_.empty() && s_.back() == ch)
        s_.pop_back();
    return *this;
}

int CString::Replace(WCHAR from, WCHAR to) {
    int n = 0;
    for (auto &c : s_)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

int CString::Replace(const WCHAR *from, const WCHAR *to) {
    // An empty search text would match at every position and keep the loop below from ending.
    if (!from || !*from)
        return 0;
    // Both texts are copied because the pointers may lead into this string's own buffer, which the
    // loop rewrites.
    const std::u16string f(from), t(to ? to : u"");
    int n = 0;
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again. Replacing "a" with "aa" in "aba" gives "aabaa" and a count of 2.
    for (std::size_t p = s_.find(f); p != std::u16string::npos; p = s_.find(f, p + t.size())) {
        s_.replace(p, f.size(), t);
        ++n;
    }
    return n;
}

int CString::Remove(WCHAR ch) {
    const auto before = s_.size();
    std::erase(s_, ch);
    return static_cast<int>(before - s_.size());
}

// A position outside the text is moved to the nearest end, so the insertion takes place anyway.
// The new length is returned.
int CString::Insert(int index, WCHAR ch) {
    index = std::clamp(index, 0, GetLength());
    s_.insert(s_.begin() + index, ch);
    return GetLength();
}

int CString::Insert(int index, const WCHAR *s) {
    index = std::clamp(index, 0, GetLength());
    if (s)
        s_.insert(static_cast<std::size_t>(index), s);
    return GetLength();
}

// An index outside the text changes nothing, while a count that runs past the end is cut to what
// is there. The resulting length is returned in both cases.
int CString::Delete(int index, int count) {
    if (index >= 0 && index < GetLength() && count > 0)
        s_.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
    return GetLength();
}

// Grows the text with zeros if needed but does not shrink it. After GetBuffer(10) on "abc" the
// length reads 10 until ReleaseBuffer() cuts it at the first zero. The pointer holds until the
// string next changes its size.
WCHAR *CString::GetBuffer(int min_length) {
    if (min_length > GetLength())
        s_.resize(static_cast<std::size_t>(min_length), u'\0');
    return s_.data();
}

WCHAR *CString::GetBufferSetLength(int length) {
    s_.resize(static_cast<std::size_t>(std::max(length, 0)), u'\0');
    return s_.data();
}

// A negative length means that the caller wrote a terminated text, which is cut at its first zero;
// without a zero the length stays. A length larger than the present one is ignored, since nothing
// was written there.
void CString::ReleaseBuffer(int length) {
    if (length < 0) {
        const auto z = s_.find(u'\0');
        if (z != std::u16string::npos)
            s_.resize(z);
    } else if (length <= GetLength()) {
        s_.resize(static_cast<std::size_t>(length));
    }
}

BOOL CString::LoadString(UINT id) {
    const WCHAR *text = nullptr;
    // With a buffer size of zero, LoadStringW stores a pointer to the resource text instead of
    // copying it. That text need not end in a zero, so the assignment below uses the returned
    // length. An empty resource string counts as not found.
    const int n = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text) {
        s_.clear();
        return FALSE;
    }
    s_.assign(text, static_cast<std::size_t>(n));
    return TRUE;
}
