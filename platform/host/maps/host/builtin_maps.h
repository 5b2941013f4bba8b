// The maps the program carries: the base map and the detailed map that the build compiles from
// the project's OpenStreetMap extract (tools/osm2img), so that a fresh machine has a map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace host {

// The two map-image containers, whole ("ZORMBMAP.IMG" and "ZORMSUPP.IMG").
std::span<const std::uint8_t> builtin_base_map();
std::span<const std::uint8_t> builtin_detail_map();

// Opens `dir` as the device folder (as ce::device::open does). When the folder did not exist
// yet, the new device gets the built-in maps in "\Morvex\" of its store and the voice clips of
// the source tree in "\Morvex Kez\Voice\"; a first start that was cut off before they were all
// written has them written at the next start. Any other folder that exists is never written to.
// False, with the reason in *error, when the folder cannot be opened or the maps cannot be
// written.
bool open_device_with_maps(const std::filesystem::path &dir, std::string *error = nullptr);

} // namespace host
