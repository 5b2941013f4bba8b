// The paragraph list: owned records of an id and a text.

#include "CDP/CDP_ParagraphText.h"

#include "TSK/tsk.h"

#include <new>

namespace {

// Keeps a list of owned id-and-text records on top of a plain pointer list. Add and Get copy the
// record's fields, so the caller's own record stays independent of the list.
constexpr char kParagraphTextFile[] = "CDP/CDP_ParagraphText";

} // namespace

CDP_ParagraphText::CDP_ParagraphText() : PLM_PtrList(4) {}

// The base starts empty instead of being copied; shared pointers would be deleted twice.
CDP_ParagraphText::CDP_ParagraphText(const CDP_ParagraphText &other) : PLM_PtrList(4) {
    Assign(other);
}

CDP_ParagraphText::~CDP_ParagraphText() {
    RemoveAll();
}

CDP_ParagraphText &CDP_ParagraphText::operator=(const CDP_ParagraphText &other) {
    Assign(other);
    return *this;
}

void CDP_ParagraphText::Add(const CDP_Paragraph &p) {
    auto *copy = new (std::nothrow) CDP_Paragraph;
    // When memory runs out the paragraph is dropped silently and the count stays unchanged.
    if (!copy)
        return;
    copy->id = p.id;
    copy->text = p.text;
    PLM_PtrList::Add(copy);
}

void CDP_ParagraphText::RemoveAll() {
    // Records are deleted while the list still holds their pointers.
    for (std::uint16_t i = 0; i < GetCount(); ++i)
        delete static_cast<CDP_Paragraph *>(GetAt(i));
    PLM_PtrList::RemoveAll();
}

void CDP_ParagraphText::Assign(const CDP_ParagraphText &other) {
    // Without this check, self-assignment would delete the source before copying it.
    if (&other == this)
        return;
    RemoveAll();
    for (std::uint16_t i = 0; i < other.GetCount(); ++i)
        Add(*static_cast<const CDP_Paragraph *>(other.GetAt(i)));
}

void CDP_ParagraphText::Get(std::uint16_t i, CDP_Paragraph *out) const {
    if (i >= GetCount())
        tsk_assert_fail(kParagraphTextFile, __LINE__);
    const auto *p = static_cast<const CDP_Paragraph *>(GetAt(i));
    out->id = p->id;
    out->text = p->text;
}
