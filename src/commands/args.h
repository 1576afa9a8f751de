#pragma once
// The arguments of one command call, read by kind. A missing or mistyped argument is the bridge's
// invalid-argument error "invalid args `{key}` for command `{command}`: {message}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "settings/settings.h"
#include "util/result.h"

namespace mv {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

    Result<std::string> text(std::string_view key) const;
    // A text that names a file or folder: one holding U+0000 is refused.
    Result<std::string> path(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<float> short_float(std::string_view key) const;
    Result<std::uint64_t> whole(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_whole(std::string_view key) const;
    Result<std::uint32_t> short_whole(std::string_view key) const;
    Result<std::vector<double>> numbers(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<Settings> settings(std::string_view key) const;
    Result<Mixer> mixer(std::string_view key) const;

private:
    Result<const json::Value*> required(std::string_view key) const;
    Error invalid(std::string_view key, const std::string& message) const;
    Error wrong_type(std::string_view key, const json::Value& found, std::string_view expected) const;

    std::string command_;
    const json::Value& args_;
};

}  // namespace mv
