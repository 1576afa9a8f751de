/*
 * Serves the interface files embedded in the program. embedded_file finds a path in kEmbeddedFiles
 * by exact match and decompresses its Brotli data on every request. It then pairs those bytes with
 * a content type from content_type_of.
 */
#include "interface/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace mv {

std::string content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".json", "application/json"},
        {".mp4", "video/mp4"},
        {".mkv", "video/x-matroska"},
        {".m4a", "audio/mp4"},
        {".ico", "image/x-icon"},
    }};
    // The extension runs from the last dot and is lower-cased, so "/app.JS" gives ".js". A dot
    // only in a folder name, as in "/v1.2/readme", gives an unknown extension and the generic
    // type.
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(path.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [known, type] : kTypes) {
            if (ext == known) return std::string(type);
        }
    }
    return "application/octet-stream";
}

namespace {

std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 64 * 1024> chunk;
    const std::uint8_t* next_in = data;
    std::size_t avail_in = size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Output comes in 64 KiB chunks; the loop repeats while the decoder reports that the chunk
    // filled up, appending whatever each call wrote.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = chunk.data();
        std::size_t avail_out = chunk.size();
        result = BrotliDecoderDecompressStream(decoder, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // Truncated input ends the loop with a needs-more-input result and fails here, as does input
    // left over after a complete stream.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<platform::page_host::File> embedded_file(std::string_view path) {
    // An empty path or "/" serves the index; any other path must match an entry exactly, case
    // included.
    if (path == "/" || path.empty()) path = "/index.html";
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
        const EmbeddedFile& file = kEmbeddedFiles[i];
        if (path != file.path) continue;
        auto bytes = decompress(file.data, file.size);
        if (!bytes) return std::nullopt;
        return platform::page_host::File{std::move(*bytes), content_type_of(path)};
    }
    return std::nullopt;
}

}  // namespace mv
