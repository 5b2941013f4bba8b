// A field that holds fields without windows and draws them in its own pass, in list order. Its
// redraw-defer counter suspends redraws while many children change: pairs nest, and the
// outermost unlock redraws once.
#pragma once

#include "CDP/CDP_GFXField.h"

#include <cstdint>
#include <vector>

class CDP_FieldGroup : public CDP_GFXField {
public:
    explicit CDP_FieldGroup(std::uint16_t colour_word);
    ~CDP_FieldGroup() override;

    // Adds a child (the caller keeps owning it) and makes the group its container.
    void AddChild(CDP_GFXField *child);
    void RemoveChild(CDP_GFXField *child);
    const std::vector<CDP_GFXField *> &Children() const { return m_children; }

    // lock adds 1; unlock takes 1 unless 0. Whenever the counter is 0 afterwards, Redraw().
    void DeferRedraw(bool lock);
    std::uint16_t DeferCount() const { return m_defer; }

    void Hide() override;
    void Show() override;
    using CWnd::OnTimer; // the class library's handler stays in reach
    void OnTimer(std::uint32_t id) override;
    void OnResize() override;
    void DrawContent(const RECT *area) override;
    // The group's own picture under the children; nothing by default.
    virtual void DrawBackground(const RECT *area);

protected:
    std::uint16_t m_defer = 0;
    std::vector<CDP_GFXField *> m_children;
};
