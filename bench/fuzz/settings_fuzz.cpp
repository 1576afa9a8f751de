// libFuzzer target for the settings decoders and the JSON reader (built and run by scripts/fuzz).
// Any input may be refused, but nothing may crash, hang or read out of bounds, and every accepted
// document must come back unchanged through the settings file's own pretty form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "settings/settings_decode.h"
#include "settings/settings_encode.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The pretty text must decode to the same settings and write the same text again (the second
// comparison also sees what == cannot, such as the sign of a zero).
void check_round_trip(const mv::Settings& settings) {
    const std::string pretty = mv::settings_to_pretty_json(settings);
    auto back = mv::settings_from_text(pretty);
    if (!back.ok()) fault("written settings do not decode again", back.error() + "\n" + pretty);
    if (!(*back == settings)) fault("written settings decode to other settings", pretty);
    if (mv::settings_to_pretty_json(*back) != pretty) fault("written settings write back differently", pretty);
}

void check_error_text(const std::string& error) {
    if (error.find(" at line ") == std::string::npos) fault("file error without its position", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto file = mv::settings_from_text(text);
    if (file.ok()) check_round_trip(*file);
    else check_error_text(file.error());

    mv::json::Reader skipper(text);
    (void)skipper.skip_value();

    auto value = mv::json::parse_value(text);
    if (value.ok()) {
        auto settings = mv::settings_from_value(*value);
        if (settings.ok()) check_round_trip(*settings);
        (void)mv::mixer_from_value(*value);
        (void)mv::games_from_value(*value);
    }
    return 0;
}
