// What the tests of the map-image files share: a device with the map-image files started on it,
// the card that can be plugged in, and subfile contents that show where every byte came from.
#pragma once

#include "FIL/fil.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "mapimg/mapimg.h"
#include "support/card/card.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/place.h"
#include "support/test_name.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fil_test {

using tessel::mapimg::Bytes;
using tessel::mapimg::Image;
using tessel::mapimg::Kind;

// Contents that differ in every byte position and from subfile to subfile.
inline Bytes pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) * 13 + seed * 31);
    return b;
}

// An image of one partition with the given description and a few small subfiles.
inline Image small_image(const std::string &description) {
    Image img;
    auto &p = img.partition();
    p.description = description;
    p.add("12345678.TRE", pattern(700, 1));
    p.add("12345678.RGN", pattern(3000, 2));
    p.add("PRODUCT1.MPS", pattern(40, 3));
    return img;
}

using tessel::test::test_name;

class FilTest : public ::testing::Test {
protected:
    // The task layer without its watchdog task, whose timed wait would mix with the tests' own.
    void SetUp() override { tessel::test::start_map_engine(); }
    void TearDown() override { tessel::test::stop_map_engine(); }

    // Plugs the card in (its regions empty) and opens it as the program does.
    tessel::test::CardDevice &plug_card() {
        card_ = std::make_unique<tessel::test::CardDevice>();
        wce_card_open();
        return *card_;
    }

    // The whole subfile, or the status that stopped the reading.
    static int read_all(const char *name, Bytes &out, std::uint16_t hint = FIL_NO_HINT) {
        fil_sub_hdl *h = nullptr;
        int rc = fil_sub_open(&h, name, hint);
        if (rc != FIL_OK)
            return rc;
        out.assign(h->size, 0);
        rc = fil_sub_read(h, out.data(), h->size);
        fil_sub_close(&h);
        return rc;
    }

    tessel::test::Device device_;
    std::unique_ptr<tessel::test::CardDevice> card_;
};

} // namespace fil_test
