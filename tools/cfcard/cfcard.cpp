// cfcard: the CompactFlash GPS card of a device folder (its `cfcard/` folder).
//
//   cfcard [--device DIR] new [--chip ID] [--bad N,...]
//                                                  a fresh card, out of its socket, no receiver,
//                                                  with an erased NAND chip (ID 73, 75, 76, 79;
//                                                  73 by default) whose listed blocks are bad
//   cfcard [--device DIR] put-map base|supp FILE   writes a map image into the card's Base Map
//                                                  (region 3) or Supp Map (region 10) region
//                                                  through the driver, while the card is out
//                                                  (a new Base Map takes the Supp Map's room
//                                                  back: put the base map first)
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
#include "holmar.h" // the control codes only: the driver is loaded from the library folder

#include "ce/device.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using ce::card::FolderCard;

void usage() {
    std::fputs("usage: cfcard [--device DIR] new [--chip ID] [--bad N,...] | insert | remove | "
               "status\n"
               "       cfcard [--device DIR] receiver none | replay FILE [BAUD] | tty PATH\n"
               "       cfcard [--device DIR] put-map base|supp FILE\n",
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
    if (card->chip)
        std::printf(", NAND chip %X", card->chip);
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

template <class T> bool parse_number(std::string_view text, T *out, int base) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return !text.empty() && r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

int make_new(const std::vector<std::string> &args) {
    FolderCard fresh;
    fresh.chip = 0x73;
    std::vector<unsigned> bad;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            usage();
            return 2;
        }
        const std::string &v = args[i + 1];
        if (args[i] == "--chip") {
            if (!parse_number(v, &fresh.chip, 16) || !ce::card::NandChip::make(fresh.chip))
                return fail("\"" + v + "\" is not a chip id (73, 75, 76 or 79)");
        } else if (args[i] == "--bad") {
            std::string_view rest = v;
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                unsigned block = 0;
                if (!parse_number(rest.substr(0, comma), &block, 10))
                    return fail("\"" + v + "\" is not a list of block numbers");
                bad.push_back(block);
                rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
            }
        } else {
            usage();
            return 2;
        }
    }
    const auto card = ce::card::read_folder_card(nullptr);
    if (card && card->inserted)
        return fail("the card is in: remove it first");
    std::string error;
    if (!ce::card::NandChip::new_file(fresh.chip, ce::card::folder_nand_file(), bad, &error) ||
        !ce::card::write_folder_card(fresh, &error))
        return fail(error);
    return status();
}

// A region code of the card's driver; false with the driver's last error in *error.
bool control(HANDLE port, DWORD code, const void *in, DWORD in_size, DWORD *error) {
    DWORD got = 0;
    if (DeviceIoControl(port, code, const_cast<void *>(in), in_size, nullptr, 0, &got, nullptr))
        return true;
    *error = GetLastError();
    return false;
}

// Writes the image as the desktop bridge does: the region sized to the image (a new Base Map
// gives the detailed maps' room back first), erased, then written in 8 KB pieces with the first
// piece last, so that a card cut off in the middle holds nothing that reads as an image.
int put_map(const std::vector<std::string> &args) {
    if (args.size() != 3 || (args[1] != "base" && args[1] != "supp")) {
        usage();
        return 2;
    }
    std::string error;
    auto card = ce::card::read_folder_card(&error);
    if (!card)
        return fail(error);
    if (card->inserted)
        return fail("the card is in: take it out first, so that no program holds it meanwhile");
    if (!card->chip)
        return fail("the card carries no NAND chip");
    std::ifstream in(args[2], std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return fail("\"" + args[2] + "\" cannot be read");
    if (image.empty() || image.size() > 0x7FFFFFFF)
        return fail("\"" + args[2] + "\" is not a map image");
    const BYTE region = args[1] == "base" ? 3 : 10;
    auto chip = ce::card::folder_nand(*card, &error);
    if (!chip)
        return fail(error);
    ce::card::set_nand(chip);
    ce::card::insert(card->info, false);
    const std::u16string name = ce::card::device_name();
    int rc = 0;
    HANDLE port = name.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        rc = fail("the card's driver did not come up (is the program installed on the device?)");
    } else {
        const auto size = static_cast<std::uint32_t>(image.size());
        BYTE resize[8] = {};
        DWORD e = 0;
        const bool other_given_back = region == 10 || [&] {
            BYTE supp[8] = {0, 0, 0, 0, 10, 0, 0, 0};
            return control(port, IOCTL_CARD_RGN_RESIZE, supp, 8, &e);
        }();
        std::memcpy(resize, &size, 4);
        resize[4] = region;
        std::uint32_t at = 0;
        bool ok = other_given_back && control(port, IOCTL_CARD_RGN_RESIZE, resize, 8, &e) &&
                  control(port, IOCTL_CARD_RGN_ERASE, &region, 1, &e);
        constexpr std::uint32_t kPiece = 8192;
        // Pieces from the second on, then the first.
        std::vector<std::uint32_t> order;
        for (std::uint32_t o = kPiece; o < size; o += kPiece)
            order.push_back(o);
        order.push_back(0);
        for (std::uint32_t o : order) {
            if (!ok)
                break;
            const std::uint32_t n = std::min(kPiece, size - o);
            std::vector<BYTE> rec(16 + n, 0);
            std::memcpy(&rec[0], &o, 4);
            std::memcpy(&rec[8], &n, 4);
            rec[12] = region;
            std::memcpy(&rec[16], image.data() + o, n);
            ok =
                control(port, IOCTL_CARD_RGN_WRITE, rec.data(), static_cast<DWORD>(rec.size()), &e);
            at = o;
        }
        if (!ok)
            rc = fail("the card refused the map (error " + std::to_string(e) + " at byte " +
                      std::to_string(at) + ")");
        else
            std::printf("%u bytes written into region %u\n", static_cast<unsigned>(size),
                        static_cast<unsigned>(region));
        CloseHandle(port);
    }
    ce::card::remove();
    ce::card::set_nand(nullptr);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    std::optional<std::string> device;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--device" && i + 1 < argc)
            device = argv[++i];
        else if ((a == "--chip" || a == "--bad") && i + 1 < argc) {
            args.push_back(a);
            args.push_back(argv[++i]);
        } else if (a == "--help" || a == "-h" || (a.size() > 1 && a[0] == '-')) {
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
    std::string error;
    const std::string &command = args[0];
    if (command == "new")
        return make_new(args);
    if (command == "put-map")
        return put_map(args);
    if ((command == "insert" || command == "remove") && args.size() == 1)
        return ce::card::move_folder_card(command == "insert", &error) ? status() : fail(error);
    if (command == "status" && args.size() == 1)
        return status();
    if (command == "receiver")
        return receiver(args);
    usage();
    return 2;
}
