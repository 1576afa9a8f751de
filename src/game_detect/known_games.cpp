/*
 * Holds a fixed table of known games' executables and display names, and derives the executable
 * name and image path of a process. Lookups compare exact file names, so callers pass names
 * through exe_name_of_path first. Image paths beyond the Windows length limit are refused rather
 * than cut.
 */
#include <array>
#include <utility>

#include "game_detect/game_detect.h"
#include "platform/process.h"
#include "util/unicode_case.h"

namespace mv {

namespace {

struct KnownGame {
    std::string_view exe;
    std::string_view name;
};

// Executables are stored lower-case to match the output of exe_name_of_path; several can share one
// name, e.g. both GTA V executables.
constexpr std::array<KnownGame, 24> kKnownGames{{
    {"valorant-win64-shipping.exe", "Valorant"},
    {"cs2.exe", "Counter-Strike 2"},
    {"minecraft.windows.exe", "Minecraft"},
    {"fortniteclient-win64-shipping.exe", "Fortnite"},
    {"r5apex.exe", "Apex Legends"},
    {"r5apex_dx12.exe", "Apex Legends"},
    {"league of legends.exe", "League of Legends"},
    {"dota2.exe", "Dota 2"},
    {"gta5.exe", "GTA V"},
    {"gta5_enhanced.exe", "GTA V"},
    {"rocketleague.exe", "Rocket League"},
    {"overwatch.exe", "Overwatch 2"},
    {"eldenring.exe", "Elden Ring"},
    {"cod.exe", "Call of Duty"},
    {"robloxplayerbeta.exe", "Roblox"},
    {"destiny2.exe", "Destiny 2"},
    {"tslgame.exe", "PUBG"},
    {"rainbowsix.exe", "Rainbow Six Siege"},
    {"cyberpunk2077.exe", "Cyberpunk 2077"},
    {"witcher3.exe", "The Witcher 3"},
    {"eurotrucks2.exe", "Euro Truck Simulator 2"},
    {"rdr2.exe", "Red Dead Redemption 2"},
    {"marvel-win64-shipping.exe", "Marvel Rivals"},
    {"deadlock.exe", "Deadlock"},
}};

// Windows reads image paths into 1024 UTF-16 units with the terminating NUL; a longer path is
// refused there, so the same limit holds here on every system.
constexpr std::size_t kMaxImagePathUnits = 1023;

// Each byte that is not a continuation starts one character; a lead byte of 0xF0 or above adds a
// second unit for the surrogate pair. E.g. "é" (2 bytes) counts 1, a 4-byte emoji counts 2.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;  // one per character...
        if (c >= 0xF0) ++units;           // ...and a second for those beyond the basic plane
    }
    return units;
}

}  // namespace

std::optional<std::string> known_game(std::string_view exe) {
    for (const KnownGame& g : kKnownGames) {
        if (g.exe.size() == exe.size() && g.exe == exe) return std::string(g.name);
    }
    return std::nullopt;
}

std::optional<std::string> exe_path_of_pid(std::uint32_t pid) {
    auto path = platform::process_image_path(pid);
    // A path of exactly 1023 units is kept; 1024 or more gives nothing.
    if (!path || utf16_units(*path) > kMaxImagePathUnits) return std::nullopt;
    return path;
}

std::string exe_name_of_path(std::string_view path) {
    const auto sep = path.find_last_of("\\/");
    // With no separator the whole path is the name; either way it is lower-cased with the full
    // Unicode mapping.
    return to_lower_full(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace mv
