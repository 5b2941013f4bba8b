// The setup sheets of the running program: a test opens one through the map view's command and
// works its pages as a user does.
#pragma once

#include "program.h"

#include "PropSheetFullScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shelltest {

class SetupSheet : public ::testing::Test {
protected:
    // Runs the command that opens the sheet with that caption.
    void open(UINT command, const char16_t *caption) {
        ASSERT_TRUE(p_.wait_started());
        p_.ui.advance(5000);
        p_.ui.tap(120, 200); // the disclaimer goes
        p_.ui.settle();
        p_.ui.run(
            [command] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, command); });
        p_.ui.settle();
        p_.ui.call([&] {
            sheet_ = dynamic_cast<CPropSheetFullScreen *>(
                CWnd::FromHandlePermanent(::FindWindowW(nullptr, caption)));
        });
        ASSERT_NE(sheet_, nullptr);
    }
    void TearDown() override {
        if (sheet_ != nullptr) {
            p_.ui.call([&] { sheet_->PostMessage(WM_COMMAND, IDCANCEL); });
            p_.ui.settle();
        }
        EXPECT_EQ(p_.close(), 0);
    }
    // The tab labels, left to right.
    std::vector<std::string> tabs() {
        std::vector<std::string> out;
        p_.ui.call([&] {
            CTabCtrl *t = sheet_->GetTabControl();
            for (int i = 0; i < t->GetItemCount(); ++i) {
                WCHAR label[32] = {};
                TCITEMW item{};
                item.mask = TCIF_TEXT;
                item.pszText = label;
                item.cchTextMax = 32;
                t->GetItem(i, &item);
                std::string s;
                for (const WCHAR *c = label; *c; ++c)
                    s += static_cast<char>(*c);
                out.push_back(s);
            }
        });
        return out;
    }
    CWnd *show(int tab) {
        CWnd *page = nullptr;
        p_.ui.call([&] {
            sheet_->SetActivePage(tab);
            page = sheet_->GetActivePage();
        });
        p_.ui.settle();
        return page;
    }
    // Picks a row of a combo as the user does.
    void choose(CWnd *page, int id, int row) {
        p_.ui.call([&] {
            CWnd *box = page->GetDlgItem(id);
            ASSERT_NE(box, nullptr) << id;
            box->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(row));
            page->SendMessage(WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                              reinterpret_cast<LPARAM>(box->m_hWnd));
        });
    }
    void click(CWnd *page, int id) {
        p_.ui.call([&] {
            CWnd *b = page->GetDlgItem(id);
            b->SendMessage(BM_CLICK);
        });
        p_.ui.settle();
    }
    std::string text(CWnd *page, int id) {
        std::string s;
        p_.ui.call([&] {
            CString t;
            page->GetDlgItem(id)->GetWindowText(t);
            for (int i = 0; i < t.GetLength(); ++i)
                s += static_cast<char>(t[i]);
        });
        return s;
    }
    bool checked(CWnd *page, int id) {
        bool on = false;
        p_.ui.call([&] { on = page->IsDlgButtonChecked(id) == BST_CHECKED; });
        return on;
    }
    int sel(CWnd *page, int id) {
        int r = -2;
        p_.ui.call([&] { r = static_cast<int>(page->GetDlgItem(id)->SendMessage(CB_GETCURSEL)); });
        return r;
    }

    Program p_;
    CPropSheetFullScreen *sheet_ = nullptr;
};

} // namespace shelltest
