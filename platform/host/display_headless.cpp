// The headless display: no window, no thread. The screen is composed when someone asks for it.

#include "host/display.h"

namespace host {

namespace {

class Headless final : public DisplayBackend {
public:
    std::string name() const override { return "headless"; }
    void screen_changed() override {}
    void flush() override {}
    Image read_back() override { return {}; }
    void raise() override {}
};

} // namespace

std::unique_ptr<DisplayBackend> make_headless_display() {
    return std::make_unique<Headless>();
}

} // namespace host
