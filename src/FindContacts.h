// Adding a found place to the handheld's contacts: the user names it, and its street, city,
// state, postal code, country and telephone number become a new contact of the contacts
// application's store. User-interface thread only.
#pragma once

#include "MDB/mdb.h"

#include "com/com.h"
#include "mfc/afx.h"

#include <string>

// The street line of a place's address text: the text before its first line break, without the
// carriage return of a CR LF break.
std::string find_contact_street(const std::string &address);

// Asks for the contact's name over `parent` and saves the contact. S_OK also when nothing was
// saved: a key without a map, a cancelled name, or an address without street and telephone (the
// user is told). Any other answer is the contacts application's failure.
HRESULT find_add_to_contacts(const mdb_obj_key &key, CWnd *parent);

// The command of the find screens: find_add_to_contacts, and "Save failed!" when it failed.
void find_add_to_contacts_command(const mdb_obj_key &key, CWnd *parent);
