#pragma once
// The text form of a hotkey: modifiers, then one key, joined by "+", names matched without regard to case.
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkeys.h"
#include "util/result.h"

namespace mv {

// The binding parsed, or the English error text shown after the unavailability message.
Result<platform::hotkeys::Hotkey> parse_binding(std::string_view binding);

// Every key name accepted, in its table spelling (several spellings may name one key).
const std::vector<std::string_view>& key_names();

}  // namespace mv
