// cfcard: the CompactFlash GPS card of a device folder (its `cfcard/` folder).
//
//   cfcard [--device DIR] new                      a fresh card, out of its socket, no receiver
//   cfcard [--device DIR] insert                   puts the card in (the program set to start on
//                                                  insertion starts)
//   cfcard [--device DIR] remove                   takes the card out
//   cfcard [--device DIR] receiver none            nothing behind the card's UART
//   cfcard [--device DIR] receiver replay FILE [BAUD]   a file played once at BAUD (38400)
//   cfcard [--device DIR] receiver tty PATH        a host terminal, such as rcvsim's
//   cfcard [--device DIR] status                   what the card file says
//
// The navigation program follows the card file while it runs: it takes the card up when it goes
// in and loses it when it is taken out.

#include "card/folder.h"
#include "cli/options.h"
#include "holmar.h"

#include "ce/device.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using ce::card::FolderCard;

void usage() {
    std::fputs("usage: cfcard [--device DIR] new | insert | remove | status\n"
               "       cfcard [--device DIR] receiver none | replay FILE [BAUD] | tty PATH\n",
               stderr);
}

int fail(const std::string &why) {
    std::fprintf(stderr, "cfcard: %s\n", why.c_str());
    return 1;
}

int status() {
    std::string error;
    const auto card = ce::card::read_folder_card(&error);
    if (!card)
        return fail(error);
    static constexpr const char *kSource[] = {"none", "replay", "tty"};
    std::printf("card %s, receiver %s%s%s", card->inserted ? "in" : "out",
                kSource[static_cast<int>(card->receiver)], card->source.empty() ? "" : " ",
                card->source.c_str());
    if (card->receiver == FolderCard::Source::replay)
        std::printf(" at %u baud", static_cast<unsigned>(card->baud));
    std::printf("\n");
    return 0;
}

int receiver(const std::vector<std::string> &args) {
    std::string error;
    auto card = ce::card::read_folder_card(&error);
    if (!card)
        return fail(error);
    if (args.size() == 2 && args[1] == "none") {
        card->receiver = FolderCard::Source::none;
        card->source.clear();
    } else if ((args.size() == 3 || args.size() == 4) && args[1] == "replay") {
        card->receiver = FolderCard::Source::replay;
        card->source = args[2];
        if (args.size() == 4) {
            const std::string &b = args[3];
            DWORD baud = 0;
            const auto r = std::from_chars(b.data(), b.data() + b.size(), baud);
            if (r.ec != std::errc{} || r.ptr != b.data() + b.size() || baud < 300 || baud > 115200)
                return fail("the rate \"" + b + "\" is not 300 to 115200 baud");
            card->baud = baud;
        }
    } else if (args.size() == 3 && args[1] == "tty") {
        card->receiver = FolderCard::Source::tty;
        card->source = args[2];
    } else {
        usage();
        return 2;
    }
    return ce::card::write_folder_card(*card, &error) ? status() : fail(error);
}

} // namespace

int main(int argc, char **argv) {
    std::optional<std::string> device;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--device" && i + 1 < argc)
            device = argv[++i];
        else if (a == "--help" || a == "-h" || (a.size() > 1 && a[0] == '-')) {
            usage();
            return a[1] == 'h' || a == "--help" ? 0 : 2;
        } else
            args.push_back(a);
    }
    if (args.empty()) {
        usage();
        return 2;
    }
    if (!tessel::cli::open_device("cfcard", device))
        return 1;
    holmar_register_library();
    std::string error;
    const std::string &command = args[0];
    if (command == "new" && args.size() == 1) {
        const auto card = ce::card::read_folder_card(nullptr);
        if (card && card->inserted)
            return fail("the card is in: remove it first");
        return ce::card::write_folder_card(FolderCard{}, &error) ? status() : fail(error);
    }
    if ((command == "insert" || command == "remove") && args.size() == 1)
        return ce::card::move_folder_card(command == "insert", &error) ? status() : fail(error);
    if (command == "status" && args.size() == 1)
        return status();
    if (command == "receiver")
        return receiver(args);
    usage();
    return 2;
}
