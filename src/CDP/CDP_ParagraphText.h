// An owned list of paragraphs, each an id (what the paragraph field draws it as) and a text.
#pragma once

#include "PLM/PLM_PtrList.h"
#include "PLM/PLM_String.h"

#include <cstdint>

struct CDP_Paragraph {
    std::uint16_t id = 0;
    PLM_String text;
};

class CDP_ParagraphText : public PLM_PtrList {
public:
    CDP_ParagraphText();
    CDP_ParagraphText(const CDP_ParagraphText &other);
    ~CDP_ParagraphText() override;
    CDP_ParagraphText &operator=(const CDP_ParagraphText &other);

    // Appends a copy; nothing when the record cannot be had.
    void Add(const CDP_Paragraph &p);
    void RemoveAll();
    // A deep copy of another list; nothing for the list itself.
    void Assign(const CDP_ParagraphText &other);
    // A copy of paragraph i; i not below the count is a fatal assertion.
    void Get(std::uint16_t i, CDP_Paragraph *out) const;
    std::uint16_t GetCount() const { return PLM_PtrList::GetCount(); }
};
