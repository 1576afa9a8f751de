/*
 * Looks for FFmpeg beside the running executable, trying each of the platform's file names in
 * order and returning the first that is a file; nothing when the executable's own path or folder
 * is unknown.
 */
#include "capture/ffmpeg.h"

#include "platform/ffmpeg_names.h"
#include "platform/fs.h"

namespace mv {

std::optional<std::string> find_ffmpeg() {
    auto exe = platform::current_exe_path();
    if (!exe) return std::nullopt;
    const std::string dir = platform::path_parent(*exe);
    if (dir.empty()) return std::nullopt;
    for (const auto& name : platform::ffmpeg_file_names()) {
        std::string candidate = platform::path_join(dir, name);
        if (platform::is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace mv
