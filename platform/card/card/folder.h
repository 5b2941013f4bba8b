// The CompactFlash card as the device folder keeps it: `cfcard/card`, one key=value a line,
// shared by the device's processes.
//
//   inserted=1                  the card is in its socket
//   pnp=MORVEX-cfKez_GPS-7F21   its PnP id (which driver key loads its driver)
//   cftable=21:3F8+8 22:2E8+8   its configuration-table entries: index:base+length (hex)
//   receiver=tty                what is behind its UART: none, replay (a file played once at
//   source=/dev/pts/7           `baud` while the receiver is on and the UART listens at that
//   baud=38400                  rate) or tty (a host terminal, such as rcvsim's pseudo-terminal)
//   chip=73                     the NAND chip's device id (hex: 73, 75, 76 or 79; none without
//                               the line), whose pages are `cfcard/nand.bin`
//
// A process that follows the card (the navigation program) holds the card in-process as the
// folder says: it puts the card in as one already in its socket when it starts or when the
// folder says it went in, and takes it out when the folder says it was removed. The process that
// moves the card (cfcard) is the one whose insertion announces it, so the program that insertion
// starts is started once.
#pragma once

#include "card/cfcard.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ce::card {

struct FolderCard {
    bool inserted = false;
    CardInfo info;
    enum class Source { none, replay, tty };
    Source receiver = Source::none;
    std::string source; // the replay file or the terminal; relative paths are in the device folder
    DWORD baud = 38400; // the rate a replayed receiver speaks at
    BYTE chip = 0;      // the NAND chip's id, 0 for none
};

// The card's chip file, `cfcard/nand.bin` of the device folder.
std::filesystem::path folder_nand_file();
// The chip the folder's card carries (null for none, and on failure with the reason in *error).
std::shared_ptr<NandChip> folder_nand(const FolderCard &card, std::string *error);

// The card of the device folder. A folder without a card file holds a card not inserted, with the
// defaults. An unreadable or malformed file gives nothing, with the reason in *error.
std::optional<FolderCard> read_folder_card(std::string *error);
// Replaces the card file (through a temporary file and a rename); false with the reason.
bool write_folder_card(const FolderCard &card, std::string *error);

// Puts the folder's card in or takes it out, as a hand at the socket would. Putting it in is
// announced in this process: its driver is loaded here, hears the insertion (and may start the
// program set to start on insertion) and is unloaded again; the processes that follow the folder
// then take the card up. False, with the reason, when the card already is where it is asked to
// go or the folder cannot be read or written.
bool move_folder_card(bool in, std::string *error);

// The receiver a card's line names (null for none, and on failure with the reason in *error).
std::shared_ptr<Receiver> folder_receiver(const FolderCard &card, std::string *error);

// Brings this process's card in line with the folder once: in (not announced) or out, with the
// receiver the folder names. A folder that cannot be read changes nothing and gives a line on
// standard error (once for each reason).
void sync_folder_card();
// Follows the folder's card on a thread of its own (every 250 ms of host time) until
// stop_following_folder_card, which also takes out a card that following (or synchronising) put
// in, stops serving it to the folder's other processes and takes back a port offered through
// another process.
void follow_folder_card();
void stop_following_folder_card();
// Gives up what synchronising took up in this process (the card, serving it, a port offered
// through another process), for a process about to end that hands the card to a longer-lived one.
void release_folder_card();

} // namespace ce::card
