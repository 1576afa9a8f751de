#include "settings/settings_file.h"

#include <cstdint>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "log.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "settings/settings_decode.h"
#include "settings/settings_encode.h"
#include "util/utf8.h"

namespace mv {

namespace {

// Another program (an antivirus, a sync client) may hold the file for a moment: a few tries over
// about a second before the file counts as unreadable.
constexpr int kReadTries = 5;
constexpr auto kReadRetryPause = std::chrono::milliseconds(250);

// A settings.json that the load could not use and of which no copy exists yet. The first write
// copies it to `keep_as` before replacing it, so the user's file is never lost to a write made
// while the program runs on other settings.
struct PendingCopy {
    std::string source;
    std::string keep_as;
};

struct FileState {
    std::mutex write_lock;  // one write at a time; taken last, nothing else locked under it
    std::optional<PendingCopy> pending;
};

FileState& file_state() {
    static FileState state;
    return state;
}

std::string tmp_path(const std::string& path) { return path + ".tmp"; }
std::string bak_path(const std::string& path) { return path + ".bak"; }
std::string corrupt_path(const std::string& path) { return path + ".corrupt"; }

// Names for an entry at one of the write's names (settings.json, .tmp, .bak) that is no file (a FIFO,
// a folder, a link to a device): "{name}.corrupt.{n}", never settings.json.corrupt itself, which the
// load copies damaged files onto.
constexpr int kMaxSetAside = 99;
std::string set_aside_path(const std::string& path, int number) {
    return corrupt_path(path) + "." + std::to_string(number);
}

// Moves such an entry out of the way, whole and under a free name, so that a regular file can take
// its place: nothing can be written through it (opening a FIFO to write waits for a reader), and a
// rename onto a folder fails. True when there was one to move.
Result<bool> set_aside_odd_entry(const std::string& path) {
    if (!platform::exists(path) || platform::is_file(path)) return false;
    const std::string name = platform::path_file_name(path);
    for (int n = 1; n <= kMaxSetAside; ++n) {
        const std::string aside = set_aside_path(path, n);
        auto moved = platform::rename_no_replace(path, aside);
        if (!moved) return make_error(name + " não é um arquivo e não pôde ser movido: " + moved.error());
        if (*moved) {
            log_line(name + " não era um arquivo; movido para " + platform::path_file_name(aside));
            return true;
        }
    }
    return make_error(name + " não é um arquivo e não há nome livre para movê-lo");
}

// "invalid utf-8 at line {} column {}", placed like the decoder's own errors (column in bytes,
// up to and including the offending byte).
std::string invalid_utf8_text(std::string_view bytes, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = offset < bytes.size() ? offset : bytes.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "invalid utf-8 at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

struct ReadSettings {
    enum class Kind { missing, unreadable, damaged, ok } kind = Kind::missing;
    Settings settings;   // ok
    std::string reason;  // unreadable: the os error; damaged: the positioned decode error
};

// Reads a settings file no larger than the cap; anything but a regular file fails (the platform's
// read refuses FIFOs and devices, which would block or never end).
platform::ReadOutcome read_capped(const std::string& path) {
    if (auto size = platform::file_size(path); size && *size > kSettingsFileLimit) {
        platform::ReadOutcome outcome;
        outcome.kind = platform::ReadOutcome::Kind::failed;
        outcome.error = "arquivo com mais de " + std::to_string(kSettingsFileLimit / (1024 * 1024)) + " MB";
        return outcome;
    }
    return platform::read_file(path);
}

// Reads and decodes one settings file, retrying a read that fails.
ReadSettings read_settings(const std::string& path) {
    platform::ReadOutcome outcome = read_capped(path);
    for (int attempt = 1; outcome.kind == platform::ReadOutcome::Kind::failed && attempt < kReadTries; ++attempt) {
        std::this_thread::sleep_for(kReadRetryPause);
        outcome = read_capped(path);
    }

    ReadSettings result;
    switch (outcome.kind) {
        case platform::ReadOutcome::Kind::not_found:
            result.kind = ReadSettings::Kind::missing;
            return result;
        case platform::ReadOutcome::Kind::failed:
            result.kind = ReadSettings::Kind::unreadable;
            result.reason = outcome.error;
            return result;
        case platform::ReadOutcome::Kind::ok:
            break;
    }
    if (auto bad = first_invalid_utf8(outcome.bytes)) {
        result.kind = ReadSettings::Kind::damaged;
        result.reason = invalid_utf8_text(outcome.bytes, *bad);
        return result;
    }
    auto decoded = settings_from_text(outcome.bytes);
    if (!decoded) {
        result.kind = ReadSettings::Kind::damaged;
        result.reason = decoded.error();
        return result;
    }
    result.kind = ReadSettings::Kind::ok;
    result.settings = std::move(*decoded);
    return result;
}

}  // namespace

std::string settings_path() {
    auto appdata = platform::get_env("APPDATA");
    const std::string base = appdata.state == platform::EnvState::present ? appdata.value : std::string(".");
    return platform::path_join(platform::path_join(base, "Mirevolt"), "settings.json");
}

// settings.json, else settings.json.bak, else the defaults; never fails and writes nothing but the
// .corrupt copy.
// - missing: the backup or the defaults, silently.
// - present but unreadable after the retries: logged with its cause, then the backup or the
//   defaults; the first later write keeps the file as settings.json.bak before replacing it.
// - not valid UTF-8 or not decodable: logged, copied to settings.json.corrupt, then the backup or
//   the defaults; should that copy fail, it is logged and the first later write makes it.
// A backup that is missing, unreadable or damaged gives the defaults without a word of its own.
Settings load_settings() {
    const std::string path = settings_path();
    ReadSettings main = read_settings(path);
    std::optional<PendingCopy> pending;

    if (main.kind == ReadSettings::Kind::ok) {
        std::lock_guard lock(file_state().write_lock);
        file_state().pending.reset();
        return std::move(main.settings);
    }

    std::optional<Settings> from_backup;
    ReadSettings backup = read_settings(bak_path(path));
    if (backup.kind == ReadSettings::Kind::ok) from_backup = std::move(backup.settings);
    const char* used = from_backup ? "o backup" : "padrões";

    if (main.kind == ReadSettings::Kind::unreadable) {
        log_line("settings ilegível (" + main.reason + "); usando " + used);
        pending = PendingCopy{path, bak_path(path)};
    } else if (main.kind == ReadSettings::Kind::damaged) {
        log_line("settings corrompido (" + main.reason + "); usando " + used);
        if (auto copied = platform::copy_file(path, corrupt_path(path)); !copied) {
            log_line("cópia para settings.json.corrupt falhou (" + copied.error() + ")");
            pending = PendingCopy{path, corrupt_path(path)};
        }
    }

    {
        std::lock_guard lock(file_state().write_lock);
        file_state().pending = std::move(pending);
    }
    return from_backup ? std::move(*from_backup) : default_settings();
}

Status write_settings_file(const Settings& settings) {
    FileState& state = file_state();
    std::lock_guard lock(state.write_lock);

    const std::string path = settings_path();
    if (auto made = platform::create_dirs(platform::path_parent(path)); !made) return made;

    const std::string tmp = tmp_path(path);
    const std::string bak = bak_path(path);

    // Something that is no file at one of the write's names keeps its content under another name
    // before anything is written there, and a settings.json moved so needs no copy from the load.
    for (const std::string& name : {path, tmp, bak}) {
        auto set_aside = set_aside_odd_entry(name);
        if (!set_aside) return Error{set_aside.error()};
        if (*set_aside && name == path && state.pending && state.pending->source == path) state.pending.reset();
    }

    // A write that fails before settings.json is touched leaves nothing new behind: the .tmp file, and a
    // .bak this write made, go again.
    const bool had_bak = platform::exists(bak);
    const auto failed = [&](Status status, bool made_bak) {
        (void)platform::remove_file(tmp);
        if (made_bak && !had_bak) (void)platform::remove_file(bak);
        return status;
    };

    // The file the load could not use is copied aside once, before anything replaces it. The copy
    // is made under the .tmp name and moved into place whole, so a copy that fails halfway never
    // spoils a good backup.
    bool keep_bak = false;
    if (state.pending && state.pending->source == path) {
        if (platform::exists(path)) {
            if (auto copied = platform::copy_file(path, tmp); !copied) return failed(copied, false);
            if (auto moved = platform::rename_replace(tmp, state.pending->keep_as); !moved) return failed(moved, false);
            keep_bak = state.pending->keep_as == bak;
        }
        state.pending.reset();
    }

    {
        auto file = platform::WriteFile::create(tmp);
        if (!file) return failed(Error{file.error()}, false);
        const std::string text = settings_to_pretty_json(settings);
        if (text.size() > kSettingsFileLimit) return failed(make_error(kSettingsTooLarge), false);
        Status done = file->write_all(text);
        if (done) done = file->flush();
        if (done) done = file->close();
        if (!done) {
            (void)file->close();
            return failed(done, false);
        }
    }

    if (platform::rename_replace(tmp, path)) return {};

    // The rename failed (settings.json held open without delete sharing): copy in place instead,
    // with the old content kept in settings.json.bak until the new one is in.
    if (platform::exists(path)) {
        if (auto copied = platform::copy_file(path, bak); !copied) return failed(copied, !keep_bak);
    }
    // A copy over settings.json that fails may have cut it short: the old settings stay in
    // settings.json.bak and the new ones in settings.json.tmp.
    if (auto copied = platform::copy_file(tmp, path); !copied) return copied;
    (void)platform::remove_file(tmp);
    if (!keep_bak) (void)platform::remove_file(bak);
    return {};
}

}  // namespace mv
