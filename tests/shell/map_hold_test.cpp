// The desktop holds the maps (a map transfer) while the simulated car follows a calculated route:
// with the maps gone the car cannot be placed on the route's roads, and that is no reason to throw
// the route away; when the maps come back the Turns page names the roads from the detailed map.

#include "program.h"

#include "MapView.h"
#include "RouteManeuverListDlg.h"

#include "CDP/CDP_NavTextField.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"

#include "gwe/dialog.h"
#include "support/peer/link_peer.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>

using shelltest::Program;

namespace {

// The instruction texts of the Turns page from the current turn to the route's end (the page
// opened, scrolled through and closed again).
std::set<std::string> turns_page_rows(Program &p) {
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_TURNS_PAGE); });
    p.ui.settle();
    HWND page = nullptr;
    std::set<std::string> texts;
    p.ui.call([&] {
        page = ::GetForegroundWindow();
        auto *dlg = dynamic_cast<CRouteManeuverListDlg *>(CWnd::FromHandlePermanent(page));
        if (!dlg)
            return;
        CDP_ManeuverListField &list = dlg->List();
        for (;;) {
            for (std::size_t i = 0; i < list.GetRowCount(); ++i) {
                const CDP_ManeuverItemField *row = list.GetRow(i);
                if (row->IsHidden())
                    continue;
                for (CDP_GFXField *child : row->CDP_FieldGroup::Children())
                    if (auto *text = dynamic_cast<CDP_NavTextField *>(child))
                        if (const char *v = text->GetValueText())
                            texts.emplace(v);
            }
            const std::int32_t first = list.GetFirst();
            list.ScrollBy(1);
            if (list.GetFirst() == first)
                break;
        }
    });
    p.ui.call([page] { ::PostMessageW(page, WM_COMMAND, IDOK, 0); });
    p.ui.settle();
    return texts;
}

// Whether the text has a word in capitals only (numbers like "III" aside): the base map's labels
// are so, the detailed map's names are not.
bool has_capitals_word(const std::string &text) {
    std::string word;
    for (const unsigned char c : text + ' ') {
        if (std::isalpha(c)) {
            word += static_cast<char>(c);
            continue;
        }
        if (word.size() >= 3 && std::all_of(word.begin(), word.end(), ::isupper) &&
            word.find_first_not_of("IVXLCDM") != std::string::npos)
            return true;
        word.clear();
    }
    return false;
}

void drive_on(Program &p, int steps) {
    for (int i = 0; i < steps; ++i) {
        p.ui.advance(200);
        p.ui.settle();
    }
}

} // namespace

TEST(MapHold, TheFollowedRouteOutlastsTheDesktopsHoldOnTheMaps) {
    Program::Options o;
    o.route_to = "43.7310,7.4160";
    gwe::set_message_box_responder([](HWND box, const gwe::MessageBoxCall &call) {
        ::PostMessageW(box, WM_COMMAND,
                       call.text.find(u"simulate") != std::u16string::npos ? IDYES : IDNO, 0);
    });
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    tessel::test::LinkPeer peer{LINK_PEER_PATH, p.ui.device().folder()};
    ASSERT_TRUE(peer.ready());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    p.ui.settle();
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
    drive_on(p, 20);
    const std::set<std::string> before = turns_page_rows(p);
    ASSERT_GT(before.size(), 2u);
    ASSERT_FALSE(std::any_of(before.begin(), before.end(), has_capitals_word));
    const std::uint32_t calculated = nav_calc_start_tick();

    // The desktop's request 1: release (1) or take back (0) the card device and the map files.
    auto hold = [&](std::uint8_t release) {
        peer.send(1, {release, 0, 0, 0}, 0);
        ASSERT_TRUE(tessel::test::wait_until([&] { return peer.has_outcome(); },
                                             [&] { p.ui.advance(10); }));
        peer.receive();
    };
    hold(1);
    // Long enough for the car to be taken for off the route many times over.
    drive_on(p, 100);
    EXPECT_EQ(nav_get_rte_kind(), 4) << "the road route was given up while the maps were held";
    EXPECT_EQ(nav_calc_start_tick(), calculated) << "a route was calculated without the maps";
    hold(0);
    drive_on(p, 50);
    EXPECT_EQ(nav_get_rte_kind(), 4);
    const std::set<std::string> after = turns_page_rows(p);
    ASSERT_FALSE(after.empty());
    // Whatever guidance made of the car meanwhile is settled on the detailed map again: the roads
    // ahead are named from it.
    for (const std::string &text : after)
        EXPECT_FALSE(has_capitals_word(text)) << '"' << text << "\" is named from the base map";
    gwe::set_message_box_responder({});
    EXPECT_EQ(p.close(), 0);
}
