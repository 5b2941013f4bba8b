// The Contacts add-in: when the user picks its menu entry on a contact, it reads the contact's
// postal addresses from the contacts store, lets the user choose one when there are several, and
// hands it to the navigation program's address search over the request link. Its COM server
// registers one class of its own.
#pragma once

#include "com/com.h"
#include "gwe/window.h"
#include "pim/pimstore.h"

#include <cstdint>
#include <string>

// The add-in command on the first of `items` (contact object ids): E_INVALIDARG without items, a
// failing contacts-store call's result, else S_OK after a complete run (or the link's failure).
HRESULT CePimCommand(HWND window, int data_type, UINT count, const CEOID *items, void *reserved);
using PFN_CEPIMCOMMAND = HRESULT (*)(HWND window, int data_type, UINT count, const CEOID *items,
                                     void *reserved);

// The in-process server's exports.
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **object);
HRESULT DllCanUnloadNow();

// The add-in's class.
extern const CLSID CLSID_VantrelAddIn;

// Offers the exports as "Vantrel.dll" to the platform's loader.
void vantrel_register_library();

namespace vantrel {

// The address record of the address search request (336 bytes of wide texts, each ended inside
// its slot): {offset, slot characters, characters it is filled with at most}.
inline constexpr std::uint32_t ADDRESS_REC_SIZE = 336;
struct address_slot {
    std::uint32_t offset;
    std::uint32_t chars; // with the terminator
    std::uint32_t max;
};
// Street, city, state, postal code, country.
inline constexpr address_slot ADDRESS_SLOTS[5] = {
    {0, 51, 50}, {102, 51, 50}, {204, 3, 2}, {210, 12, 10}, {234, 51, 50}};

// Address groups by mask.
enum : unsigned { ADDR_HOME = 1, ADDR_WORK = 2, ADDR_OTHER = 4 };

} // namespace vantrel
