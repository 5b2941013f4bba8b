#include "holmar_fixture.h"

#include "support/receiver/binary.h"
#include "support/receiver/serial_peer.h"

namespace tessel::test {
namespace {

// The receiver model behind the card's UART: its reports reach ReadFile, the program's packets
// reach the model, and a receiver at another rate arrives garbled with framing errors.
TEST_F(CardTest, ReceiverSpeaksThroughTheCard) {
    BinaryReceiver model;
    ce::card::set_receiver(card_receiver(model));
    struct Detach {
        ~Detach() { ce::card::set_receiver(nullptr); }
    } detach; // before the model goes
    insert_and_open();
    set_timeouts({MAXDWORD, 0, 0, 0, 0});
    pass(2500);
    const std::string got = read(4096);
    EXPECT_NE(got.find(packet_frame(51, binary_pvt_data(BinaryFix{})).substr(0, 3)),
              std::string::npos)
        << "a position report";
    EXPECT_EQ(ce::card::overruns(), 0u);

    const std::string command = packet_frame(10, std::string("\x31\x00", 2));
    EXPECT_EQ(write(command), command.size());
    pass(50);
    ASSERT_FALSE(model.frames().empty());
    EXPECT_EQ(model.frames().back().id, 10);

    // At 4800 baud on the line and 9600 in the UART every byte is a framing error.
    set_dcb([](DCB &d) { d.BaudRate = 4800; });
    read(4096);
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
    // A report goes out each second; the interrupt thread may lag the clock on a loaded machine,
    // so the errors are gathered over a few more steps once the report is due.
    pass(1500);
    DWORD seen = 0;
    for (int i = 0; i < 100 && !(seen & CE_FRAME); ++i) {
        ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
        seen |= errors;
        pass(20);
    }
    EXPECT_EQ(seen & CE_FRAME, CE_FRAME);
}

} // namespace
} // namespace tessel::test
