// Symbol tiles: colour mixing and parsing, the name table, the gradient and the glyphs.

#include <glib.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "picture.hpp"
#include "symbol_icon.hpp"

namespace zentoka::symbol_icon {
namespace {

// The PNG inside an icon value, decoded to memory.
vips::VImage decode_url(const std::string& url) {
    // The checks here are EXPECT because ASSERT contains a bare return, which won't compile in a
    // function that returns a value. A wrong prefix is therefore reported, but decoding still goes
    // on.
    EXPECT_TRUE(url.starts_with(picture::DATA_URL_PREFIX));
    const std::string b64 = url.substr(picture::DATA_URL_PREFIX.size());
    EXPECT_EQ(b64.size() % 4, 0U);  // standard base64 keeps its "=" padding
    gsize size = 0;
    guchar* png = g_base64_decode(b64.c_str(), &size);
    picture::init();
    // libvips neither copies the input buffer nor decodes all of it at load time. copy_memory()
    // forces the full decode into memory the image owns, so png may be freed on the next line;
    // freeing it without that step would leave later getpoint() calls reading released memory.
    vips::VImage image = vips::VImage::new_from_buffer(png, size, "").copy_memory();
    g_free(png);
    return image;
}

TEST(SymbolIcon, MixRoundsHalvesAwayFromZeroInFloat) {
    struct Case {
        Rgb a, b;
        float t;
        Rgb want;
    };
    // The third row by hand: 43 + 212 * 0.16 = 76.92 gives 77, 107 + 148 * 0.16 = 130.68 gives
    // 131, and 217 + 38 * 0.16 = 223.08 gives 223. The rows with t at 1 and 0 require the
    // endpoints to come back exactly.
    const Case cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 0.16F, {41, 41, 41}},    // 40.8
        {{0, 0, 0}, {255, 255, 255}, 0.5F, {128, 128, 128}},  // 127.5, a half
        {{43, 107, 217}, {255, 255, 255}, 0.16F, {77, 131, 223}},
        {{77, 131, 223}, {43, 107, 217}, 1.0F, {43, 107, 217}},
        {{77, 131, 223}, {43, 107, 217}, 0.0F, {77, 131, 223}},
        {{255, 0, 10}, {0, 255, 10}, 0.25F, {191, 64, 10}},  // 191.25, 63.75
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "t=" << c.t);
        EXPECT_EQ(mix(c.a, c.b, c.t), c.want);
    }
}

TEST(SymbolIcon, ColoursAreHashAndSixHexDigits) {
    EXPECT_EQ(parse_color("#2b6bd9"), (Rgb{43, 107, 217}));
    EXPECT_EQ(parse_color("#2B6BD9"), (Rgb{43, 107, 217}));
    EXPECT_EQ(parse_color("#000000"), (Rgb{0, 0, 0}));
    // Several entries are seven characters long, so a length check alone would let them through. A
    // strtol-style parser would also take the sign in "#+12345" and the prefix in "#0x1234". The
    // explicit length 7 keeps the trailing NUL inside the last string.
    for (const std::string& bad :
         std::vector<std::string>{"2b6bd9", "#2b6bd", "#2b6bd9 ", " #2b6bd9", "#GGGGGG", "", "#", "#2b6bd9a",
                                  "#2b 6bd", "#+12345", "#0x1234", std::string("#2b6bd\0", 7)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_color(bad).has_value());
        // The name is a valid one, so the error can only come from the colour.
        auto url = data_url("globe", bad);
        ASSERT_FALSE(url.has_value());
        EXPECT_EQ(text(url.error()), "badRequest");
    }
}

TEST(SymbolIcon, OnlyTheTableNamesAreAccepted) {
    // Matching is exact: case, a trailing space and an embedded NUL each make a name unknown. The
    // length 6 keeps that NUL in the string.
    for (const std::string& name :
         std::vector<std::string>{"Globe", "globe ", "GLOBE", "heart", "applelogo", "cloud", "",
                                  "star.fill.circle", std::string("globe\0", 6)}) {
        SCOPED_TRACE(name);
        auto url = data_url(name, "#2b6bd9");
        ASSERT_FALSE(url.has_value());
        EXPECT_EQ(text(url.error()), "badRequest");
        EXPECT_FALSE(glyph(name).has_value());
    }
    // A bad name with a bad colour is still just "badRequest".
    EXPECT_EQ(text(data_url("Globe", "nope").error()), "badRequest");
}

TEST(SymbolIcon, TileRunsFromTheLightenedColourToTheColour) {
    // #2b6bd9 lightened by 16 %: (77, 131, 223) on the top row, the colour itself on the bottom.
    auto url = data_url("globe", "#2b6bd9");
    ASSERT_TRUE(url.has_value()) << text(url.error());
    vips::VImage image = decode_url(*url);
    ASSERT_EQ(image.width(), 128);
    ASSERT_EQ(image.height(), 128);
    ASSERT_EQ(image.bands(), 4);
    ASSERT_EQ(image.format(), VIPS_FORMAT_UCHAR);
    // Checking the whole width shows that the colour depends on the row alone, that the corners
    // are opaque and that the glyph stays clear of both edge rows.
    for (int x = 0; x < 128; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(image.getpoint(x, 0), (std::vector<double>{77, 131, 223, 255}));
        EXPECT_EQ(image.getpoint(x, 127), (std::vector<double>{43, 107, 217, 255}));
    }
    // Row 64 uses t = 64/127 between the two.
    const Rgb mid = mix(Rgb{77, 131, 223}, Rgb{43, 107, 217}, 64.0F / 127.0F);
    // Here t is about 0.504, which gives (60, 119, 220). Column 0 lies outside the centred glyph,
    // so the bare gradient shows.
    EXPECT_EQ(image.getpoint(0, 64), (std::vector<double>{double(mid.r), double(mid.g), double(mid.b), 255}));
    // The same tile for either letter case.
    EXPECT_EQ(data_url("globe", "#2B6BD9").value(), *url);
}

TEST(SymbolIcon, EveryTableSymbolDrawsItsOwnWhiteGlyph) {
    std::set<std::vector<std::uint8_t>> seen;
    for (std::string_view name : SYMBOLS) {
        SCOPED_TRACE(name);
        auto g = glyph(name);
        ASSERT_TRUE(g.has_value());
        // One coverage byte per pixel, row by row; the indexing below relies on this size.
        ASSERT_EQ(g->alpha.size(), static_cast<std::size_t>(g->width) * g->height);
        std::size_t ink = 0;
        std::size_t full = 0;
        for (auto a : g->alpha) {
            ink += a > 0;
            full += a == 255;
        }
        // Something recognisable: neither a speck nor a filled square.
        EXPECT_GT(ink, g->alpha.size() / 20);
        EXPECT_LT(full, g->alpha.size() * 9 / 10);
        EXPECT_TRUE(seen.insert(g->alpha).second) << "same drawing as another symbol";

        // Fully covered glyph pixels are pure white on the tile; uncovered ones show the gradient.
        auto pixels = tile(name, "#2b6bd9");
        ASSERT_TRUE(pixels.has_value());
        // One offset serves both axes, which suits a glyph as tall as it is wide.
        const int offset = (TILE_SIDE - g->width) / 2;
        bool white_found = false;
        for (int y = 0; y < g->height; ++y) {
            for (int x = 0; x < g->width; ++x) {
                const auto a = g->alpha[static_cast<std::size_t>(y) * g->width + x];
                // Four bytes per pixel: with a 128-pixel tile and an offset of 32, glyph pixel (0,
                // 0) starts at byte (32 * 128 + 32) * 4 = 16512.
                const std::uint8_t* px =
                    &(*pixels)[(static_cast<std::size_t>(y + offset) * TILE_SIDE + x + offset) * 4];
                if (a == 255) {
                    white_found = true;
                    ASSERT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255);
                } else if (a == 0) {
                    // Red runs only from 77 down to 43 in this gradient, so a red of 255 would
                    // mean white had leaked in.
                    ASSERT_LT(px[0], 255);
                }
                ASSERT_EQ(px[3], 255);
            }
        }
        // Without this, a glyph with no fully covered pixel would pass the white check untested.
        EXPECT_TRUE(white_found);
    }
}

TEST(SymbolIcon, PartialCoverageBlendsWithTruncation) {
    // Source-over of white at alpha a onto the background: (255 a + bg (255 - a)) / 255, rounded
    // down. Find a partly covered pixel and check it.
    auto g = glyph("globe");
    ASSERT_TRUE(g.has_value());
    auto pixels = tile("globe", "#2b6bd9");
    ASSERT_TRUE(pixels.has_value());
    const int offset = (TILE_SIDE - g->width) / 2;
    int checked = 0;
    for (int y = 0; y < g->height && checked < 20; ++y) {
        // The gradient position counts tile rows, so the glyph row needs the offset added first.
        const Rgb row = mix(Rgb{77, 131, 223}, Rgb{43, 107, 217},
                            static_cast<float>(y + offset) / static_cast<float>(TILE_SIDE - 1));
        for (int x = 0; x < g->width && checked < 20; ++x) {
            const unsigned a = g->alpha[static_cast<std::size_t>(y) * g->width + x];
            if (a == 0 || a == 255) continue;
            const std::uint8_t* px =
                &(*pixels)[(static_cast<std::size_t>(y + offset) * TILE_SIDE + x + offset) * 4];
            // With a = 100 and a background of 70, (25500 + 10850) / 255 = 142.55 is stored as
            // 142, where rounding would give 143.
            EXPECT_EQ(px[0], (255 * a + row.r * (255 - a)) / 255);
            EXPECT_EQ(px[2], (255 * a + row.b * (255 - a)) / 255);
            ++checked;
        }
    }
    // Both loops stop at 20, so a smaller count means too few partly covered pixels were found to
    // test the blend.
    EXPECT_EQ(checked, 20);
}

}  // namespace
}  // namespace zentoka::symbol_icon
