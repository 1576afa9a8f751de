/*
 * Turns hotkey text such as "Ctrl+Shift+Num5" into a platform Hotkey, and lists the key names it
 * accepts. A table of spellings is built once. Each entry pairs a user-facing name with the
 * canonical name the platform backends use. key_lookup indexes that table by upper-cased spelling,
 * and key_names exposes the spellings in table order. parse_binding splits the text on "+", ORs
 * modifier bits from modifier_of for the leading tokens and maps the final token through
 * key_lookup, returning an Error text for anything it cannot place.
 */
#include "hotkeys/binding.h"

#include <array>
#include <map>
#include <utility>

namespace mv {

namespace {

using platform::hotkeys::Hotkey;
namespace hk = platform::hotkeys;

// One accepted spelling of a key; several entries share one canonical name, for example "A" and
// "KeyA" both map to "A".
struct KeySpelling {
    std::string name;       // as listed for the user
    std::string canonical;  // what the platform backends map to their key codes
};

// Joins two names by appending (GCC's -Wrestrict misreads operator+ on short strings at -O3).
std::string join(std::string_view a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a);
    s.append(b);
    return s;
}

// Each add call pushes one entry per listed spelling, all sharing one canonical name; the
// resulting order is the order key_names exposes.
std::vector<KeySpelling> build_key_table() {
    std::vector<KeySpelling> t;
    const auto add = [&](std::string canonical, std::initializer_list<std::string> names) {
        for (const auto& n : names) t.push_back({n, canonical});
    };
    for (char c = 'A'; c <= 'Z'; ++c) {
        const std::string letter(1, c);
        add(letter, {letter, join("Key", letter)});
    }
    for (char c = '0'; c <= '9'; ++c) {
        const std::string digit(1, c);
        add(digit, {digit, join("Digit", digit)});
        // Numpad digits get their own canonical name, so "Num5" maps to "Numpad5", distinct from
        // the top-row "5".
        add(join("Numpad", digit), {join("Num", digit), join("Numpad", digit)});
    }
    for (int i = 1; i <= 24; ++i) add(join("F", std::to_string(i)), {join("F", std::to_string(i))});
    const std::pair<const char*, const char*> punctuation[] = {
        {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
        {",", "Comma"},     {"=", "Equal"},        {"-", "Minus"},       {".", "Period"},
        {"'", "Quote"},     {";", "Semicolon"},    {"/", "Slash"},
    };
    // Each punctuation key is accepted both as its character and as its name: "," and "Comma" both
    // map to "Comma".
    for (const auto& [character, name] : punctuation) add(name, {character, name});
    for (const char* single : {"Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert",
                               "PageDown", "PageUp", "PrintScreen", "ScrollLock", "NumLock"}) {
        add(single, {single});
    }
    for (const char* direction : {"Up", "Down", "Left", "Right"}) {
        add(join("Arrow", direction), {direction, join("Arrow", direction)});
    }
    add("Escape", {"Esc", "Escape"});
    add("Pause", {"Pause", "PauseBreak"});
    add("NumpadAdd", {"NumAdd", "NumPlus", "NumpadAdd", "NumpadPlus"});
    for (const char* op : {"Decimal", "Divide", "Enter", "Equal", "Multiply", "Subtract"}) {
        add(join("Numpad", op), {join("Num", op), join("Numpad", op)});
    }
    add("AudioVolumeUp", {"VolumeUp", "AudioVolumeUp"});
    add("AudioVolumeDown", {"VolumeDown", "AudioVolumeDown"});
    add("AudioVolumeMute", {"VolumeMute", "AudioVolumeMute"});
    for (const char* media : {"MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop", "MediaTrackNext"}) {
        add(media, {media});
    }
    add("MediaTrackPrevious", {"MediaTrackPrev", "MediaTrackPrevious"});
    return t;
}

// Only ASCII letters change case; other bytes pass through unchanged, so a non-ASCII token can
// never match a table spelling.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

const std::vector<KeySpelling>& key_table() {
    static const std::vector<KeySpelling> table = build_key_table();
    return table;
}

// Upper-cased spelling → canonical key name.
const std::map<std::string, std::string, std::less<>>& key_lookup() {
    // Keys are upper-cased so that lookups ignore case; emplace keeps the first entry if two
    // spellings upper-case alike.
    static const auto lookup = [] {
        std::map<std::string, std::string, std::less<>> m;
        for (const auto& k : key_table()) m.emplace(upper_ascii(k.name), k.canonical);
        return m;
    }();
    return lookup;
}

// Expects an already upper-cased token and returns its modifier bit, or 0 when it is not a
// modifier, which the caller takes as "try it as a key". Aliases share bits: "CMDORCTRL" is Ctrl
// while "CMD" is Super.
std::uint8_t modifier_of(std::string_view upper) {
    static const std::array<std::pair<std::string_view, std::uint8_t>, 12> kModifiers{{
        {"ALT", hk::kAlt},
        {"OPTION", hk::kAlt},
        {"CTRL", hk::kCtrl},
        {"CONTROL", hk::kCtrl},
        {"CMDORCTRL", hk::kCtrl},
        {"CMDORCONTROL", hk::kCtrl},
        {"COMMANDORCTRL", hk::kCtrl},
        {"COMMANDORCONTROL", hk::kCtrl},
        {"SHIFT", hk::kShift},
        {"SUPER", hk::kSuper},
        {"CMD", hk::kSuper},
        {"COMMAND", hk::kSuper},
    }};
    for (const auto& [name, bit] : kModifiers) {
        if (name == upper) return bit;
    }
    return 0;
}

Error unrecognised_key(std::string_view token) {
    std::string text = "\"";
    text.append(token);
    text.append("\" is not recognized as a valid key");
    return make_error(std::move(text));
}

Error invalid_format(std::string_view binding) {
    return make_error("Invalid hotkey format: \"" + std::string(binding) +
                      "\"; modifiers come first, followed by exactly one main key");
}

}  // namespace

const std::vector<std::string_view>& key_names() {
    static const auto names = [] {
        std::vector<std::string_view> v;
        for (const auto& k : key_table()) v.push_back(k.name);
        return v;
    }();
    return names;
}

Result<Hotkey> parse_binding(std::string_view binding) {
    // Splits on every "+" of the trimmed text and keeps empty pieces, so "Ctrl++A" gives "Ctrl",
    // "", "A" while "A" gives one token; pieces are trimmed later, so "Ctrl + A" is accepted.
    const std::string_view whole = trim(binding);
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= whole.size(); ++i) {
        if (i == whole.size() || whole[i] == '+') {
            tokens.push_back(whole.substr(start, i - start));
            start = i + 1;
        }
    }

    const auto& keys = key_lookup();
    // A lone token is only ever looked up as a key, so "Ctrl" alone is reported as an unrecognized
    // key, and an empty binding fails the same way.
    if (tokens.size() == 1) {
        auto found = keys.find(upper_ascii(whole));
        if (found == keys.end()) return unrecognised_key(whole);
        return Hotkey{0, found->second};
    }

    Hotkey hotkey;
    bool have_key = false;
    for (std::string_view raw : tokens) {
        const std::string_view token = trim(raw);
        if (token.empty()) return make_error("Found empty token while parsing hotkey: " + std::string(whole));
        // Any token after the main key, modifier or not, breaks the modifiers-first order:
        // "A+Ctrl" is rejected on its second token.
        if (have_key) return invalid_format(whole);
        const std::string upper = upper_ascii(token);
        // Modifiers are tried first, so a modifier name is never looked up as a key; a repeat such
        // as "Ctrl+Ctrl+A" just ORs the same bit again.
        if (std::uint8_t bit = modifier_of(upper)) {
            hotkey.modifiers |= bit;
            continue;
        }
        auto found = keys.find(upper);
        if (found == keys.end()) return unrecognised_key(token);
        hotkey.key = found->second;
        have_key = true;
    }
    // Only modifiers, as in "Ctrl+Shift", leaves no key. Trace of "ctrl+shift+num5": CTRL and
    // SHIFT set their bits, and NUM5 finds "Numpad5", giving that key with both modifiers.
    if (!have_key) return invalid_format(whole);
    return hotkey;
}

}  // namespace mv
