// The details of one avoided area: its name, an optional expiry day, the area on a map, and
// Delete and Enable or Disable. A new area is stored as the screen opens, so that it exists under
// its default name even when the user cancels.
#pragma once

#include "AvoidDtlsDlg.h"

#include "UDB/udb_avoid.h"

#include <optional>

class CAreaAvoidDtlsDlg : public CAvoidDtlsDlg {
public:
    // An existing area by its slot, or (with a rectangle) a new area.
    CAreaAvoidDtlsDlg(std::uint16_t slot, CWnd *parent,
                      const std::optional<avoid_area_item> &rect = std::nullopt);

    const avoid_area_item &GetRect() const { return m_rect; }

protected:
    bool Read(Record *out) override;
    std::uint8_t Rename(const char *name) override;
    std::uint8_t SetExpiry(utl_time expiry) override;
    std::uint8_t Enable(bool on) override;
    void Delete() override;
    std::uint16_t DeleteQuestion() const override { return 40; }
    std::uint16_t StoreFailedText() const override { return 350; }
    void ShowOnMap() override;
    bool Start() override;

private:
    avoid_area_item m_rect{};
    bool m_new;
};
