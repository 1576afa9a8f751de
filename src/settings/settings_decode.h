#pragma once
// Decoding settings from the file's text (errors with their position) and from the page's JSON
// values (errors without one).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "util/result.h"

namespace mv {

namespace json {
class Reader;
class Value;
}

// The whole settings document. The error text is "{message} at line {line} column {column}".
Result<Settings> settings_from_text(std::string_view text);

// Values that arrive from the page, already parsed. Error texts carry no position.
Result<Settings> settings_from_value(const json::Value& value);
Result<Mixer> mixer_from_value(const json::Value& value);

// One group each, from the reader standing at the group's value (whitespace ahead allowed); on
// success the reader stands just past the value. After an error the reader is of no further use.
Result<Recording> recording_from_text(json::Reader& reader);
Result<Storage> storage_from_text(json::Reader& reader);
Result<Hotkeys> hotkeys_from_text(json::Reader& reader);
Result<General> general_from_text(json::Reader& reader);
Result<std::vector<GameEntry>> games_from_text(json::Reader& reader);
Result<Mixer> mixer_from_text(json::Reader& reader);
Result<Channel> channel_from_text(json::Reader& reader);

Result<Recording> recording_from_value(const json::Value& value);
Result<Storage> storage_from_value(const json::Value& value);
Result<Hotkeys> hotkeys_from_value(const json::Value& value);
Result<General> general_from_value(const json::Value& value);
Result<std::vector<GameEntry>> games_from_value(const json::Value& value);
Result<Channel> channel_from_value(const json::Value& value);

// A member key's field position in declaration order (0-based), by exact, case-sensitive
// comparison; nullopt for any other key, which the decoders pass over.
std::optional<std::size_t> settings_field_index(std::string_view key);
std::optional<std::size_t> recording_field_index(std::string_view key);
std::optional<std::size_t> storage_field_index(std::string_view key);
std::optional<std::size_t> hotkeys_field_index(std::string_view key);
std::optional<std::size_t> general_field_index(std::string_view key);
std::optional<std::size_t> game_entry_field_index(std::string_view key);
std::optional<std::size_t> mixer_field_index(std::string_view key);
std::optional<std::size_t> channel_field_index(std::string_view key);

// What each record is called in "invalid type: {}, expected {}".
std::string_view settings_expecting();    // struct Settings
std::string_view recording_expecting();   // struct Recording
std::string_view storage_expecting();     // struct Storage
std::string_view hotkeys_expecting();     // struct Hotkeys
std::string_view general_expecting();     // struct General
std::string_view game_entry_expecting();  // struct GameEntry
std::string_view mixer_expecting();       // struct Mixer
std::string_view channel_expecting();     // struct Channel

}  // namespace mv
