#pragma once
// Symbol icons: one of a fixed table of glyphs, drawn white on a vertical colour gradient, as a
// 128 x 128 PNG data URL. The glyphs are our own vector drawings.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoka::symbol_icon {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The accepted symbol names, in the order `symbol_icons` answers them.
inline constexpr std::array<std::string_view, 40> SYMBOLS{
    "cloud.fill",
    "externaldrive.fill",
    "server.rack",
    "terminal.fill",
    "chevron.left.forwardslash.chevron.right",
    "globe",
    "envelope.fill",
    "bubble.left.and.bubble.right.fill",
    "person.fill",
    "person.2.fill",
    "briefcase.fill",
    "building.2.fill",
    "building.columns.fill",
    "creditcard.fill",
    "yensign.circle.fill",
    "chart.bar.fill",
    "bag.fill",
    "cart.fill",
    "gift.fill",
    "ticket.fill",
    "gamecontroller.fill",
    "play.rectangle.fill",
    "music.note",
    "camera.fill",
    "book.fill",
    "newspaper.fill",
    "pencil.line",
    "graduationcap.fill",
    "house.fill",
    "airplane",
    "car.fill",
    "heart.fill",
    "cross.case.fill",
    "leaf.fill",
    "bolt.fill",
    "star.fill",
    "lock.fill",
    "key.fill",
    "shield.fill",
    "wrench.and.screwdriver.fill",
};

inline constexpr int TILE_SIDE = 128;
// Side of the square a glyph is drawn in, centred on the tile.
inline constexpr int GLYPH_SIDE = 72;

enum class Error { BadRequest, SymbolMissing, Encoder };
struct Failure {
    Error error;
    std::string detail;  // the PNG encoder's own message for Encoder
};
// "badRequest", "symbolMissing", or the encoder's message.
[[nodiscard]] std::string text(const Failure& failure);

// a + t (b - a) per channel in 32-bit float, rounded half away from zero, limited to 0..255.
[[nodiscard]] Rgb mix(Rgb a, Rgb b, float t);

// "#" and exactly six hexadecimal digits, either case.
[[nodiscard]] std::optional<Rgb> parse_color(std::string_view text);

// A glyph's coverage: one alpha byte per pixel, row-major.
struct Glyph {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> alpha;
};
// The drawn glyph of a table name; nullopt for other names or when drawing fails.
[[nodiscard]] std::optional<Glyph> glyph(std::string_view symbol);

// The tile as opaque 8-bit RGBA pixels, row-major.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Failure> tile(std::string_view symbol,
                                                                     std::string_view color);

// The tile as an icon value: "data:image/png;base64," and the PNG's base64.
[[nodiscard]] std::expected<std::string, Failure> data_url(std::string_view symbol, std::string_view color);

}  // namespace zentoka::symbol_icon
