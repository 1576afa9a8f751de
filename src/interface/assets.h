#pragma once
// The built interface embedded in the program: each file Brotli-compressed at build time and
// decompressed when the page asks for it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/page_host.h"

namespace mv {

struct EmbeddedFile {
    const char* path;  // inside the build folder, with a leading "/"
    const unsigned char* data;
    std::size_t size;
};

// Made at build time from the interface build (ui/embed.mjs).
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// The content type of a served file, from its extension.
std::string content_type_of(std::string_view path);

// The decompressed file at `path` ("/" is "/index.html"); nothing when there is none or its data
// does not decompress.
std::optional<platform::page_host::File> embedded_file(std::string_view path);

}  // namespace mv
