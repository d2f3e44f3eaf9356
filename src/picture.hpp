#pragma once
// Pictures from outside (user files, screen captures): the one way we decode them, shared by
// QR scanning and account icons, and the square icons made from them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <vips/vips8>

namespace zentoka::picture {

// Pictures with more pixels than this are refused from their header, before decoding: more than
// any camera (200 megapixels) or screen (8K, 33 megapixels) makes, so only crafted ones are.
inline constexpr std::uint64_t MAX_PIXELS = 16384ULL * 16384ULL;
// A picture is decoded to at most this many pixels: a larger one is shrunk while it is read
// (shrink-on-load where the format has it, else line by line), so decoding never holds more
// than this at once, whatever the picture's size.
inline constexpr std::uint64_t MAX_DECODED_PIXELS = 50'000'000;
// Side of an account icon in pixels.
inline constexpr int ICON_SIDE = 128;
inline constexpr std::string_view DATA_URL_PREFIX = "data:image/png;base64,";

// Starts libvips once, with the loaders that untrusted input must not reach blocked.
void init();

struct Opened {
    vips::VImage image;
    bool shrunk = false;  // read shrunk to MAX_DECODED_PIXELS: a resampler works behind the decoder
};
// Opens PNG, JPEG, GIF, BMP, TIFF or WebP bytes, the format recognised from the content. Only
// the header is read here; pixels are decoded when first used (sequential access), and reading
// them fails when the picture is damaged or cut short. A picture of more than
// MAX_DECODED_PIXELS comes shrunk to fit them (BMP, which is only read whole, is refused
// instead). nullopt for anything else, a damaged header, or more than MAX_PIXELS pixels. The
// bytes must outlive the image.
[[nodiscard]] std::optional<Opened> open(std::span<const std::uint8_t> bytes);

enum class IconError { Unreadable, Encoder };
struct IconFailure {
    IconError error;
    std::string detail;  // the encoder's own message for Encoder
};
// "unreadableImage", or the encoder's message.
[[nodiscard]] std::string text(const IconFailure& failure);

// The centred square of the picture (left and top rounded down), resized to ICON_SIDE with the
// Lanczos filter, keeping the picture's own channels, as PNG bytes.
[[nodiscard]] std::expected<std::string, IconFailure> square_icon_png(std::span<const std::uint8_t> bytes);

// "data:image/png;base64," and the standard base64 (with padding) of the PNG bytes.
[[nodiscard]] std::string png_data_url(std::string_view png);

}  // namespace zentoka::picture
