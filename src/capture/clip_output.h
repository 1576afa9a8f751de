#pragma once
// Where a clip or a recording goes: a folder per game under the clips folder and a free file name,
// reserved by its own ".part" file so that two saves of the same second never share a name.
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "util/result.h"

namespace mv {

// The game's name made safe as a folder name; never empty ("Outros"), never a reserved device name.
std::string clip_subfolder_name(std::string_view game);
// "mkv" when the container is exactly "mkv", otherwise "mp4".
std::string clip_extension(const std::string& container);
// The temporary name a clip is written under: the output path with ".part" added.
std::string part_path(const std::string& output);

// A free output path in the game's folder. On success its ".part" file has been created empty, so
// no other caller can take the name; the caller writes through it or removes it.
Result<std::string> clip_output_path(const Recording& recording, const std::string& clips_dir,
                                     std::string_view game, std::string_view suffix, std::uint32_t seconds);

}  // namespace mv
