// The setup sheets of the running program: a test opens one through the map view's command and
// works its pages as a user does.
#pragma once

#include "program.h"

#include "PropSheetFullScreen.h"

#include "ce/library.h"
#include "ce/memory.h"
#include "rapi/rapi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace shelltest {

// A desktop-connection library of the test in the platform's library table: it reports the
// storage records the test gives it and keeps the erase requests it is handed. User-interface
// thread only (the pages call it there; the test reads it through Ui::call).
struct TestLinkLibrary {
    static inline std::vector<std::uint8_t> records;
    static inline DWORD locations_result = 0;
    static inline DWORD erase_result = 0;
    static inline int location_calls = 0;
    static inline std::vector<std::vector<std::uint8_t>> erased;

    static void install() {
        records.clear();
        locations_result = erase_result = 0;
        location_calls = 0;
        erased.clear();
        ce::register_library_entry(u"Sundrel.dll", "GetStorageLocations", 0,
                                   reinterpret_cast<FARPROC>(&locations));
        ce::register_library_entry(u"Sundrel.dll", "EraseLocation", 0,
                                   reinterpret_cast<FARPROC>(&erase));
    }
    // A 76-byte record: kind, map type, bytes used, free bytes and the name (up to 32 characters,
    // unterminated when it fills them).
    static void add(std::uint8_t kind, std::uint8_t type, std::uint32_t used,
                    const std::u16string &name) {
        std::uint8_t r[76] = {kind, type};
        std::memcpy(r + 4, &used, 4);
        for (std::size_t c = 0; c < name.size() && c < 32; ++c) {
            r[12 + 2 * c] = static_cast<std::uint8_t>(name[c] & 0xFF);
            r[13 + 2 * c] = static_cast<std::uint8_t>(name[c] >> 8);
        }
        records.insert(records.end(), r, r + sizeof r);
    }

private:
    static DWORD locations(DWORD, BYTE *, DWORD *size, BYTE **out, IRAPIStream *) {
        ++location_calls;
        *size = static_cast<DWORD>(records.size());
        *out = static_cast<BYTE *>(LocalAlloc(LPTR, records.size() + 1));
        std::memcpy(*out, records.data(), records.size());
        return locations_result;
    }
    static DWORD erase(DWORD in_size, BYTE *in, DWORD *, BYTE **, IRAPIStream *) {
        erased.emplace_back(in, in + in_size);
        LocalFree(in);
        return erase_result;
    }
};

class SetupSheet : public ::testing::Test {
protected:
    SetupSheet() = default;
    explicit SetupSheet(const Program::Options &options) : p_(options) {}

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
