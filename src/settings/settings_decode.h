#pragma once
// Decoding settings from the file's text (errors with their position) and from the page's JSON
// values (errors without one).
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "util/result.h"

namespace mv {

namespace json {
class Value;
}

// The whole settings document. The error text is "{message} at line {line} column {column}".
Result<Settings> settings_from_text(std::string_view text);

// Values that arrive from the page, already parsed. Error texts carry no position.
Result<Settings> settings_from_value(const json::Value& value);
Result<Mixer> mixer_from_value(const json::Value& value);

}  // namespace mv
