/*
 * Turns a request path into the bytes and labels of an embedded page file. find maps the path to a
 * table entry, decompress expands that entry's brotli bytes, and content_type and is_document
 * judge by the path's extension how the result is sent. The functions keep no state between calls.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace zentoka::shell::assets {

namespace {

// Local on purpose: the shell does not link the core, which links the shell.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text after the last dot of the last path segment. "/app.min.js" gives "js"; "/a.b/c" gives
// nothing, because its dot lies before the last slash. The view points into the caller's path.
std::string_view extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

}  // namespace

std::string_view text(Error error) {
    switch (error) {
        case Error::NotFound:
            return "notFound";
        case Error::Corrupt:
            return "corruptAsset";
    }
    return "corruptAsset";
}

const Asset* find(std::span<const Asset> table, std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    const auto it = std::find_if(table.begin(), table.end(), [&](const Asset& a) { return a.path == path; });
    // The pointer refers into the table, so it is valid only as long as the table's storage.
    return it == table.end() ? nullptr : &*it;
}

std::expected<std::string, Error> decompress(std::span<const std::uint8_t> brotli) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected(Error::Corrupt);

    std::string out;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    const std::uint8_t* next_in = brotli.data();
    std::size_t available_in = brotli.size();
    for (;;) {
        // Each round fills the buffer from its start again, while the decoder itself moves next_in
        // and available_in on. What it wrote is the size less the room left: 65536 - 5536 appends
        // 60000 bytes.
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the table entry is not what was built.
                if (available_in != 0) return std::unexpected(Error::Corrupt);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            // The whole input was handed over at the start, so a wish for more means the stream
            // was cut short.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            case BROTLI_DECODER_RESULT_ERROR:
                return std::unexpected(Error::Corrupt);
        }
    }
}

std::string_view content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
    };
    // The keys are lower case, so "LOGO.PNG" finds its type only after lowering.
    const std::string ext = lower(extension(path));
    for (const auto& [key, type] : types) {
        if (key == ext) return type;
    }
    return "application/octet-stream";
}

bool is_document(std::string_view path) {
    if (path.empty() || path == "/") return true;
    const std::string ext = lower(extension(path));
    return ext == "html" || ext == "htm";
}

}  // namespace zentoka::shell::assets
