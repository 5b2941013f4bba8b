// The field group: children drawn in the group's pass, visibility and timers handed on, and the
// nesting redraw-defer counter.

#include "CDP/CDP_FieldGroup.h"

#include <algorithm>

CDP_FieldGroup::CDP_FieldGroup(std::uint16_t colour_word) : CDP_GFXField(colour_word, false) {}

// The children belong to the caller and may outlive the group, so none may keep a pointer to it.
// Each child still in the list must be alive here.
CDP_FieldGroup::~CDP_FieldGroup() {
    for (CDP_GFXField *child : m_children)
        child->SetContainer(nullptr);
}

void CDP_FieldGroup::AddChild(CDP_GFXField *child) {
    // A second entry for the same child would draw it twice in each pass and hand it each timer
    // twice.
    if (!child || std::find(m_children.begin(), m_children.end(), child) != m_children.end())
        return;
    m_children.push_back(child);
    child->SetContainer(this);
}

void CDP_FieldGroup::RemoveChild(CDP_GFXField *child) {
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return;
    m_children.erase(it);
    // A child that has since been given another container keeps that one.
    if (child->GetContainer() == this)
        child->SetContainer(nullptr);
}

void CDP_FieldGroup::DeferRedraw(bool lock) {
    if (lock)
        ++m_defer;
    else if (m_defer != 0)
        --m_defer;
    if (m_defer == 0)
        Redraw();
}

void CDP_FieldGroup::Hide() {
    for (CDP_GFXField *child : m_children)
        child->Hide();
    CDP_GFXField::Hide();
}

void CDP_FieldGroup::Show() {
    // Holding the counter above 0 turns the redraws of the group and its children into one at the
    // end, or none yet if an outer lock is still held.
    DeferRedraw(true);
    CDP_GFXField::Show();
    for (CDP_GFXField *child : m_children)
        child->Show();
    DeferRedraw(false);
}

void CDP_FieldGroup::OnTimer(std::uint32_t id) {
    for (CDP_GFXField *child : m_children)
        child->OnTimer(id);
}

void CDP_FieldGroup::OnResize() {}

void CDP_FieldGroup::DrawContent(const RECT *area) {
    DrawBackground(area);
    for (CDP_GFXField *child : m_children)
        child->Draw();
}

void CDP_FieldGroup::DrawBackground(const RECT *) {}
