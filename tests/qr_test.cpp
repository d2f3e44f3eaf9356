/*
 * Checks reading QR codes from pictures and from the screen. Most picture tests draw codes on an
 * in-memory grey canvas, then hand it over directly or as encoded file bytes; load turns bytes
 * into a grey picture, and scan and decode return the texts found in it. The capture tests run a
 * shell script in place of the capture tool: SetUp writes it, screen() prepares its displays, and
 * capture_screens must come after both. The remaining tests cover the choice of the capture
 * directory, the removal of directories left by ended runs, and the real tool on an X display.
 */
#include "qr.hpp"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace zentoka::qr {
namespace {

namespace fs = std::filesystem;

// A grey canvas with QR codes drawn on it (module size `scale`, white around).
struct Canvas {
    int width;
    int height;
    // One byte per pixel, 0 black and 255 white, row after row without padding, so pixel (x, y) is
    // at y * width + x. Tests change these bytes directly between draw and encode.
    std::vector<std::uint8_t> pixels;

    // The canvas starts white, so one without a draw call stands for a picture without a code. The
    // cast makes the product a size_t before it can overflow an int.
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 255) {}

    // Paints the dark modules and leaves the rest as it was, so the white around the code comes
    // from the canvas. With left 40, top 40 and scale 4, module (2, 1) covers columns 48 to 51 and
    // rows 44 to 47. Give left and top as zero or more: just the right and bottom edges are
    // clipped.
    void draw(const std::string& text, int left, int top, int scale = 4) {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        // Without a margin the corner of the code lands exactly on (left, top).
        // TransparentGroundIsWhite relies on this when it expects a black pixel at (40, 40).
        writer.setMargin(0);
        // A requested size of 0 x 0 gives the smallest matrix, one cell per module; the loops
        // below do the scaling.
        const ZXing::BitMatrix m = writer.encode(text, 0, 0);
        for (int y = 0; y < m.height(); ++y) {
            for (int x = 0; x < m.width(); ++x) {
                if (!m.get(x, y)) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        const int px = left + x * scale + dx, py = top + y * scale + dy;
                        if (px < width && py < height) pixels[static_cast<std::size_t>(py) * width + px] = 0;
                    }
                }
            }
        }
    }

    // The canvas encoded in a file format ("png", "jpg", "gif", "tif", "webp", "bmp").
    std::vector<std::uint8_t> encode(const std::string& suffix) const {
        VIPS_INIT("qr_test");
        // libvips refers to the canvas's memory here instead of copying it, so pixels must stay
        // alive and unchanged until the image has been written.
        vips::VImage image = vips::VImage::new_from_memory(
            const_cast<std::uint8_t*>(pixels.data()), pixels.size(), width, height, 1, VIPS_FORMAT_UCHAR);
        if (suffix == "bmp") {
            // BMP only through ImageMagick: write a PNG and let it convert.
            const fs::path dir = fs::temp_directory_path();
            // The process id keeps test processes that run at the same time from overwriting each
            // other's files.
            const fs::path png = dir / ("qr-test-" + std::to_string(getpid()) + ".png");
            const fs::path bmp = dir / ("qr-test-" + std::to_string(getpid()) + ".bmp");
            image.pngsave(png.c_str());
            const std::string command = "convert '" + png.string() + "' '" + bmp.string() + "'";
            // EXPECT and not ASSERT, since ASSERT returns without a value and this function has
            // one to return. If no BMP was written, the stream reads nothing and the caller gets
            // an empty vector.
            EXPECT_EQ(std::system(command.c_str()), 0);
            std::ifstream in(bmp, std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
            fs::remove(png);
            fs::remove(bmp);
            return bytes;
        }
        void* buffer = nullptr;
        size_t size = 0;
        // The suffix selects the saver. libvips allocates the buffer and hands it over, so it is
        // copied into the vector and then released with g_free.
        image.write_to_buffer(("." + suffix).c_str(), &buffer, &size);
        std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                        static_cast<std::uint8_t*>(buffer) + size);
        g_free(buffer);
        return bytes;
    }

    // The short way to the detector, past the file formats and load: a failure here lies in the
    // detection and not in the decoding of a file.
    Picture picture() const { return from_grey(pixels, width, height); }
};

const std::string LINK_A = "otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV&issuer=Shop";
const std::string LINK_B = "otpauth://totp/Bank:alice?secret=GEZDGNBVGY3TQOJQ";

TEST(Qr, EveryPictureFormatDecodes) {
    Canvas canvas(300, 300);
    canvas.draw(LINK_A, 40, 40);
    for (const std::string format : {"png", "jpg", "gif", "tif", "webp", "bmp"}) {
        SCOPED_TRACE(format);
        auto picture = load(canvas.encode(format));
        ASSERT_TRUE(picture.has_value());
        // A picture this small must keep its size; a width other than 300 would mean it was
        // shrunk.
        EXPECT_EQ(picture->width(), 300);
        EXPECT_EQ(decode(*picture), std::vector<std::string>{LINK_A});
    }
}

TEST(Qr, WhatIsNotAPictureIsRefused) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    // The text case is a valid link, but as characters and not as a picture of a code. The PNG
    // case needs its explicit length because it contains zero bytes, where a plain literal would
    // end: 8 bytes of signature, 4 of chunk length and 4 of chunk name make 16.
    const Case cases[] = {
        {"empty", ""},
        {"text", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV"},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"},
        {"truncated png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"pdf", "%PDF-1.4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_FALSE(load(bytes).has_value());
    }
}

// Does what Canvas::encode does for images that a canvas cannot hold, such as those with several
// bands or 16-bit samples.
std::vector<std::uint8_t> png_of(const vips::VImage& image) {
    void* buffer = nullptr;
    size_t size = 0;
    image.write_to_buffer(".png", &buffer, &size);
    std::vector<std::uint8_t> png(static_cast<std::uint8_t*>(buffer),
                                  static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return png;
}

TEST(Qr, PixelCountIsCheckedBeforeDecoding) {
    // A real, valid 17000 x 16000 picture (272 million pixels, more than any camera makes)
    // compresses to a small file; it is refused from its header instead of being decoded.
    VIPS_INIT("qr_test");
    const auto png = png_of(vips::VImage::black(17000, 16000));
    EXPECT_LT(png.size(), 2'000'000U);
    EXPECT_FALSE(load(png).has_value());
}

// Pictures past the decoding budget, as an 8000 x 8000 export or a 200-megapixel camera makes,
// are read shrunk to it, and their code is still found.
TEST(Qr, LargePicturesAreReadShrunk) {
    VIPS_INIT("qr_test");
    Canvas code(400, 400);
    // Modules of 8 pixels instead of 4 leave more pixels to each module after the shrinking.
    code.draw(LINK_A, 40, 40, 8);
    const vips::VImage tile = vips::VImage::new_from_memory(code.pixels.data(), code.pixels.size(),
                                                            code.width, code.height, 1, VIPS_FORMAT_UCHAR);
    struct Case {
        int width, height;
        const char* suffix;
    };
    // These have 64,000,000 and 199,756,800 pixels. Both must load, while the 272,000,000 of the
    // test before must not, so the limit for refusal has to lie between the last two.
    for (const Case c : {Case{8000, 8000, ".png"}, Case{16320, 12240, ".jpg"}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + c.suffix);
        // Adding a constant makes libvips calculate in floating point; the cast brings the white
        // ground back to 8 bits, the format of the tile.
        const vips::VImage canvas = (vips::VImage::black(c.width, c.height) + 255).cast(VIPS_FORMAT_UCHAR);
        void* buffer = nullptr;
        size_t size = 0;
        // For the 8000 x 8000 case the tile goes to (4000, 2666), well inside the picture. libvips
        // works lazily, so the large canvas is computed as it is written.
        canvas.insert(tile, c.width / 2, c.height / 3).write_to_buffer(c.suffix, &buffer, &size);
        const std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                              static_cast<std::uint8_t*>(buffer) + size);
        g_free(buffer);
        auto picture = load(bytes);
        ASSERT_TRUE(picture.has_value());
        // The cast comes first so that the product is formed in 64 bits. Together with the next
        // check it requires a result between 90 and 100 percent of the budget: shrunk enough, but
        // no further than needed.
        EXPECT_LE(static_cast<std::uint64_t>(picture->width()) * picture->height(), MAX_DECODED_PIXELS);
        EXPECT_GT(static_cast<std::uint64_t>(picture->width()) * picture->height(),
                  MAX_DECODED_PIXELS * 9 / 10);
        EXPECT_EQ(decode(*picture), std::vector<std::string>{LINK_A});
    }
}

// The grey the detector sees is libvips' own (alpha flattened onto white, then luminance), to
// within a level of rounding, for every kind of 8-bit picture: a swapped channel, an alpha left
// in, a wrong row length or a lost strip of rows shows as a large difference.
TEST(Qr, GreyMatchesTheImageLibrary) {
    VIPS_INIT("qr_test");
    // Every channel changes in its own way; the alpha goes through all its values. The height is
    // not a multiple of the rows decoded at a time.
    const int width = 301, height = 75;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // The casts keep the value modulo 256, so the channels run in ramps with sharp jumps:
            // at x = 37 the product 259 becomes 3.
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 13 + x);
            p[2] = static_cast<std::uint8_t>(x * y);
            // 5 and 256 share no factor, so 256 neighbouring columns give all 256 alpha values,
            // and a single row of 301 pixels already contains them.
            p[3] = static_cast<std::uint8_t>((x + y) * 5);
        }
    }
    // Raw bytes do not say what their bands mean. The tag declares them as sRGB, with the fourth
    // band as alpha.
    const vips::VImage all =
        vips::VImage::new_from_memory(rgba.data(), rgba.size(), width, height, 4, VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    struct Case {
        const char* name;
        vips::VImage image;
        const char* suffix;
    };
    const Case cases[] = {
        {"RGB", all.extract_band(0, vips::VImage::option()->set("n", 3)), ".png"},
        {"RGBA", all, ".png"},
        {"grey",
         all.extract_band(1).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)),
         ".png"},
        {"grey and alpha",
         all.extract_band(1)
             .bandjoin(all.extract_band(3))
             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)),
         ".png"},
        {"RGB JPEG", all.extract_band(0, vips::VImage::option()->set("n", 3)), ".jpg"},
        {"RGBA WebP", all, ".webp"},
        {"GIF", all, ".gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* buffer = nullptr;
        size_t size = 0;
        c.image.write_to_buffer(c.suffix, &buffer, &size);
        const std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                              static_cast<std::uint8_t*>(buffer) + size);
        g_free(buffer);

        // The reference is made from the same encoded bytes and not from rgba, because JPEG loses
        // detail and GIF reduces the colours. What remains to compare is the conversion to grey
        // alone.
        vips::VImage decoded = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        if (decoded.has_alpha()) {
            // Flattening has to come before the conversion to grey, while the alpha band is still
            // there to weigh each colour against white.
            decoded = decoded.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
        }
        decoded = decoded.colourspace(VIPS_INTERPRETATION_B_W);
        if (decoded.bands() > 1) decoded = decoded.extract_band(0);
        size_t expected_size = 0;
        // This block belongs to the test and is released with g_free after the comparison.
        auto* expected = static_cast<std::uint8_t*>(decoded.write_to_memory(&expected_size));

        const auto picture = load(bytes);
        ASSERT_TRUE(picture.has_value());
        // The loop below indexes both buffers with one counter, so it must not run unless their
        // sizes agree.
        ASSERT_EQ(picture->pixels().size(), expected_size);
        int worst = 0;
        std::size_t off = 0;
        for (std::size_t i = 0; i < expected_size; ++i) {
            const int d = std::abs(static_cast<int>(picture->pixels()[i]) - static_cast<int>(expected[i]));
            worst = std::max(worst, d);
            off += d != 0 ? 1 : 0;
        }
        g_free(expected);
        EXPECT_LE(worst, 1);
        // Rounding may differ in fewer than one pixel in twenty: 301 * 75 is 22575, a twentieth is
        // 1128, so at most 1127 pixels may be one level off. A steady shift of one level would
        // pass the check on worst but not this one.
        EXPECT_LT(off, expected_size / 20);
    }
}

// A code drawn on a transparent ground, as design tools export it: the modules opaque black, the
// ground black too but fully transparent. The ground is white, in 16-bit pictures as in 8-bit
// ones (taken as black, a code is left one grey level from its ground).
TEST(Qr, TransparentGroundIsWhite) {
    VIPS_INIT("qr_test");
    Canvas canvas(300, 300);
    canvas.draw(LINK_A, 40, 40);
    const vips::VImage grey = vips::VImage::new_from_memory(
        canvas.pixels.data(), canvas.pixels.size(), canvas.width, canvas.height, 1, VIPS_FORMAT_UCHAR);
    // Turns ink into opacity: a module of 0 becomes 255, opaque, and the ground of 255 becomes 0,
    // transparent. As the colour is 0 everywhere, the code exists in the alpha alone.
    const vips::VImage alpha = (grey * -1 + 255).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage black = (grey * 0).cast(VIPS_FORMAT_UCHAR);
    struct Case {
        const char* name;
        vips::VImage image;
    };
    // Widens 8-bit samples to 16 bits over the full range: 0 stays 0 and 255 * 257 is 65535. The
    // second cast is needed because the multiplication changes the sample format, and the tag
    // tells the saver how to read the bands.
    const auto wide = [](const vips::VImage& image, VipsInterpretation kind) {
        return (image.cast(VIPS_FORMAT_USHORT) * 257)
            .cast(VIPS_FORMAT_USHORT)
            .copy(vips::VImage::option()->set("interpretation", kind));
    };
    const vips::VImage rgba = vips::VImage::bandjoin(std::vector<vips::VImage>{black, black, black, alpha});
    const vips::VImage grey_alpha = black.bandjoin(alpha);
    const Case cases[] = {
        {"8-bit RGBA", rgba.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))},
        {"8-bit grey and alpha",
         grey_alpha.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))},
        {"16-bit RGBA", wide(rgba, VIPS_INTERPRETATION_RGB16)},
        {"16-bit grey and alpha", wide(grey_alpha, VIPS_INTERPRETATION_GREY16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = load(png_of(c.image));
        ASSERT_TRUE(picture.has_value());
        // The top left pixel is ground, black in colour but transparent, so it must come out
        // white. The next check takes the first module of the code, at index 40 * 300 + 40 =
        // 12040, which must stay black.
        EXPECT_EQ(picture->pixels()[0], 255);
        EXPECT_EQ(picture->pixels()[40 * canvas.width + 40], 0);
        EXPECT_EQ(decode(*picture), std::vector<std::string>{LINK_A});
    }
}

// A picture that cannot be decoded whole is unreadable, not a picture without a code.
TEST(Qr, TruncatedPicturesAreRefused) {
    Canvas canvas(600, 600);
    canvas.draw(LINK_A, 40, 40);
    for (const std::string format : {"png", "jpg"}) {
        SCOPED_TRACE(format);
        auto bytes = canvas.encode(format);
        // Loading the whole file first shows that the refusal below comes from the cut and not
        // from the format.
        ASSERT_TRUE(load(bytes).has_value());
        // Half of the file still has its header, so the picture is recognised and its size is
        // known, but rows are missing at the end.
        bytes.resize(bytes.size() / 2);
        EXPECT_FALSE(load(bytes).has_value());
    }
}

// Codes as users meet them: light on dark, mirrored, and faint (a few dozen grey levels).
TEST(Qr, InvertedMirroredAndFaintCodesAreRead) {
    struct Case {
        const char* name;
        std::function<void(Canvas&)> change;
    };
    // Reverses each row in place, which swaps left and right for the whole canvas, including the
    // position of the code.
    const auto mirror = [](Canvas& c) {
        for (int y = 0; y < c.height; ++y) {
            auto row = c.pixels.begin() + static_cast<std::ptrdiff_t>(y) * c.width;
            std::reverse(row, row + c.width);
        }
    };
    // Maps the two tones of a canvas to two chosen greys. Everything that is not 0 counts as
    // light, so it belongs on a canvas that still has pure black and white.
    const auto levels = [](std::uint8_t dark, std::uint8_t light) {
        return [dark, light](Canvas& c) {
            for (auto& p : c.pixels) p = p == 0 ? dark : light;
        };
    };
    const Case cases[] = {
        {"light on dark",
         [](Canvas& c) {
             for (auto& p : c.pixels) p = static_cast<std::uint8_t>(255 - p);
         }},
        {"mirrored", mirror},
        {"mirrored, light on dark",
         [&mirror](Canvas& c) {
             mirror(c);
             for (auto& p : c.pixels) p = static_cast<std::uint8_t>(255 - p);
         }},
        {"25 grey levels apart", levels(115, 140)},
        {"30 grey levels apart, dark", levels(40, 70)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(500, 400);
        canvas.draw(LINK_B, 60, 50, 5);
        c.change(canvas);
        // Read once straight from the pixels and once through a PNG, so that both ways into the
        // detector handle the changed code.
        EXPECT_EQ(decode(canvas.picture()), std::vector<std::string>{LINK_B});
        EXPECT_EQ(decode(*load(canvas.encode("png"))), std::vector<std::string>{LINK_B});
    }
}

TEST(Qr, RepeatsAreDroppedAndDifferentCodesKept) {
    Canvas same(700, 300);
    same.draw(LINK_A, 20, 20);
    same.draw(LINK_A, 380, 20);
    EXPECT_EQ(scan(same.picture()), std::vector<std::string>{LINK_A});

    Canvas two(700, 300);
    two.draw(LINK_A, 20, 20);
    two.draw(LINK_B, 380, 20);
    const auto texts = scan(two.picture());
    // Compared as sets, since the order of the two texts is not part of what is tested. A set
    // would hide a repeated text, so the size is checked as well.
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), (std::set<std::string>{LINK_A, LINK_B}));
    EXPECT_EQ(texts.size(), 2U);

    EXPECT_TRUE(scan(Canvas(100, 100).picture()).empty());
}

TEST(Qr, RetrySizesTable) {
    struct Case {
        int w, h, rw, rh;
    };
    // Most rows are plain halves, rounded down: 1601 x 900 gives 800 x 450. Very flat pictures
    // differ: 2001 x 3 gives 667 x 1, a third of each side, where halving would give 1000 x 1 and
    // distort the shape. 1601 x 1 gives 1 x 1, so no side reaches zero.
    const Case cases[] = {
        {1601, 900, 800, 450}, {3000, 10, 1500, 5},      {2001, 3, 667, 1},
        {1601, 1, 1, 1},       {5120, 2880, 2560, 1440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(retry_size(c.w, c.h), std::make_pair(c.rw, c.rh));
    }
}

TEST(Qr, WidePicturesAreStillDecoded) {
    Canvas wide(3200, 400);
    wide.draw(LINK_B, 1500, 60, 6);
    EXPECT_EQ(decode(wide.picture()), std::vector<std::string>{LINK_B});
    // A wide, flat and blank strip must give an empty list.
    EXPECT_TRUE(decode(Canvas(1601, 20).picture()).empty());
}

// A code whose light modules are a one-pixel checkerboard reads as noise at full size; halved,
// each light module averages to grey and the code stands out again. Only the retry reads it.
TEST(Qr, OnlyTheHalfSizeRetryReadsAFineCheckerboard) {
    // One pixel wider than RETRY_WIDTH, so that decode makes its second attempt at a smaller size;
    // scan makes a single one.
    Canvas board(RETRY_WIDTH + 1, 900);
    board.draw(LINK_A, 500, 200);
    for (int y = 0; y < board.height; ++y) {
        // The first column is 1 on even rows and 0 on odd rows, which gives the checkerboard. Code
        // position and module size are even, so the 2 x 2 blocks that are averaged line up with
        // the modules: a light block has two white and two black pixels and averages to about 127,
        // a dark one stays 0.
        for (int x = 1 - y % 2; x < board.width; x += 2) {
            auto& pixel = board.pixels[static_cast<std::size_t>(y) * board.width + x];
            if (pixel == 255) pixel = 0;
        }
    }
    EXPECT_TRUE(scan(board.picture()).empty()) << "readable without the retry";
    EXPECT_EQ(decode(board.picture()), std::vector<std::string>{LINK_A});
}

// A capture tool that copies prepared pictures: display n gets `dir/display-n.png` when it
// exists, and fails otherwise.
class CaptureLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together give each test a directory of its own, even
        // when several test processes run at once.
        dir = fs::temp_directory_path() / ("qr-capture-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
        tool = dir / "capture";
        // The script insists on the exact leading arguments and exits with 9 on others; the fifth
        // is the display number and the sixth the output name. The stream is a temporary, closed
        // at the end of this statement, which matters because Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream(tool) << "#!/bin/sh\n"
                               "[ \"$1 $2 $3 $4\" = \"-x -t png -D\" ] || exit 9\n"
                               "src='"
                            << dir.string()
                            << "/display-'\"$5\".png\n"
                               "[ -f \"$src\" ] || exit 1\n"
                               "cp \"$src\" \"$6\"\n";
        fs::permissions(tool, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Makes display n exist for the script. An empty text gives a blank white display, which is
    // captured successfully but has no code. Number them from 1 without gaps, as the reading stops
    // at the first missing one.
    void screen(int n, const std::string& text) {
        Canvas c(400, 300);
        if (!text.empty()) c.draw(text, 40, 20);
        auto bytes = c.encode("png");
        std::ofstream(dir / ("display-" + std::to_string(n) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bool temp_is_empty() const { return fs::is_empty(dir / "tmp"); }

    fs::path dir;
    fs::path tool;
};

TEST_F(CaptureLoop, ReadsDisplaysUntilTheFirstMissingOne) {
    screen(1, LINK_A);
    screen(2, LINK_B);
    screen(3, LINK_A);  // the same code on another display counts once
    auto texts = capture_screens(dir / "tmp", tool);
    ASSERT_TRUE(texts.has_value()) << texts.error();
    // The texts come in the order of the displays. There is no picture for display 4, so the
    // script fails there, and that ends the reading without being an error.
    EXPECT_EQ(*texts, (std::vector<std::string>{LINK_A, LINK_B}));
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(CaptureLoop, OneDisplayWithoutCodeGivesNothing) {
    screen(1, "");
    auto texts = capture_screens(dir / "tmp", tool);
    // A captured display without a code is a success with an empty list, in contrast to a first
    // display that cannot be captured at all.
    ASSERT_TRUE(texts.has_value());
    EXPECT_TRUE(texts->empty());
}

TEST_F(CaptureLoop, FirstDisplayFailingIsAnErrorAndLeavesNoFile) {
    // No display was prepared, so the script already fails for display 1.
    auto texts = capture_screens(dir / "tmp", tool);
    ASSERT_FALSE(texts.has_value());
    EXPECT_EQ(texts.error(), "screenCaptureFailed");
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(CaptureLoop, AToolThatCannotStartGivesTheSystemsText) {
    auto texts = capture_screens(dir / "tmp", dir / "no-such-tool");
    ASSERT_FALSE(texts.has_value());
    EXPECT_EQ(texts.error(), std::strerror(ENOENT));
}

TEST_F(CaptureLoop, TheToolWritesIntoAMemoryFileNotAFileSystem) {
    // The tool reports the name it is given and what that name leads to.
    std::ofstream(tool) << "#!/bin/sh\necho \"$6\" > '" << (dir / "name").string()
                        << "'\nreadlink \"$6\" >> '" << (dir / "name").string() << "'\nexit 1\n";
    (void)capture_screens(dir / "tmp", tool);
    std::string name, target;
    // Extraction stops at white space, so each variable takes one word. That also drops the "
    // (deleted)" which Linux appends to the link target of a memory file.
    std::ifstream(dir / "name") >> name >> target;
    EXPECT_TRUE(name.starts_with("/dev/fd/")) << name;
    EXPECT_TRUE(target.starts_with("/memfd:zentoka-scan-" + std::to_string(getpid()) + "-1.png")) << target;
    EXPECT_TRUE(temp_is_empty());
}

// Tells whether a process still runs, from its stat line in /proc. The command name stands in
// parentheses and may itself contain spaces or parentheses, so the search is for the last one: in
// "123 (sleep) S 1" it is at index 10 and the state letter at 12. A missing file means the process
// is gone. Z, ended but not yet collected by its parent, counts as ended too.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls every 20 milliseconds and returns false once the limit has passed. The condition is tested
// before the clock, so it gets at least one try. The steady clock is not affected by changes to
// the system time.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(CaptureLoop, TheToolEndsWithTheProgramThatStartedIt) {
    // A tool still capturing when the program is killed would write a picture of the screen
    // that nobody removes.
    const fs::path pid_file = dir / "tool.pid";
    // The id is written under another name and then renamed, so the file is complete as soon as it
    // exists and the test cannot read it empty. exec keeps the process id, so the id written is
    // that of the sleeping process.
    std::ofstream(tool) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".new'\nmv '" << pid_file.string()
                        << ".new' '" << pid_file.string() << "'\nexec sleep 60\n";
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    // The child plays the program and blocks in the capture while the tool sleeps. It leaves
    // through _exit so that it does not go on to run the rest of the tests as a second copy.
    if (program == 0) {
        (void)capture_screens(dir / "tmp", tool);
        ::_exit(0);
    }
    ASSERT_TRUE(wait_for([&] { return fs::exists(pid_file); }, std::chrono::seconds(20)));
    pid_t tool_pid = 0;
    std::ifstream(pid_file) >> tool_pid;
    ASSERT_GT(tool_pid, 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // SIGKILL gives the program no chance to clean up, so the end of the tool cannot depend on
    // code that runs in the program afterwards. The waits of 20 and 10 seconds stay below the
    // tool's 60 seconds of sleep, so the tool running out by itself does not pass for success.
    const bool ended = wait_for([&] { return !alive(tool_pid); }, std::chrono::seconds(10));
    // A tool that did survive is ended here, so that a failed test leaves no process behind.
    if (!ended) ::kill(tool_pid, SIGKILL);
    EXPECT_TRUE(ended);
}

TEST(CaptureRoot, TheRuntimeDirectoryWhenItIsPrivateElseTheTemporaryOne) {
    const fs::path base = fs::temp_directory_path() / ("qr-root-" + std::to_string(getpid()));
    fs::remove_all(base);
    // The permissions are set by chmod afterwards, because those of newly created directories
    // depend on the umask.
    fs::create_directories(base / "private");
    fs::create_directories(base / "open");
    ::chmod((base / "private").c_str(), 0700);
    ::chmod((base / "open").c_str(), 0755);
    fs::create_directory_symlink(base / "private", base / "link");
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied now because the pointer from getenv may no longer be valid once setenv
    // has run. Afterwards the pointer is just compared with null, to tell an unset variable from
    // an empty one.
    const std::string saved_value = saved != nullptr ? saved : "";
    const fs::path temp = fs::temp_directory_path();
    struct Case {
        // No value means that the variable is unset for this case.
        std::optional<std::string> runtime;
        fs::path expected;
    };
    const Case cases[] = {
        {std::nullopt, temp},
        {(base / "private").string(), base / "private"},
        {(base / "open").string(), temp},  // others could read the pictures
        {(base / "link").string(), temp},  // not a directory of its own
        {(base / "missing").string(), temp},
        {"relative/dir", temp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime.value_or("(unset)"));
        if (c.runtime) {
            ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(capture_root(), c.expected);
    }
    // Puts the variable back as it was, unset if it was unset, since later tests in this process
    // share the environment.
    if (saved != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(base);
}

TEST(StaleCaptures, OnlyDirectoriesOfEndedRunsAreRemoved) {
    const fs::path base = fs::temp_directory_path() / ("qr-stale-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "elsewhere");
    // A process id that is certainly no longer running: a child that has ended and been reaped.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // The directory names carry the id of the process that made them between the prefix and a
    // suffix.
    const std::string dead = "zentoka-scan-" + std::to_string(ended) + "-";
    // The parent is a process that is running but is not this one, so its directory must be kept
    // because its owner lives, not because it is our own.
    const std::string live = "zentoka-scan-" + std::to_string(getppid()) + "-";
    for (const auto& name : {dead + "a1b2c3", std::string("zentoka-scan-Q7xk2p"), live + "d4e5f6",
                             std::string("other-d4e5f6"), dead + "g7h8i9"}) {
        fs::create_directories(base / name);
        // Each directory gets a file named like a capture, so the name of the directory and any
        // further content decide what happens to it.
        std::ofstream(base / name / "zentoka-scan-1-1.png") << "picture";
    }
    // Something that is not a capture: the directory is someone else's.
    std::ofstream(base / (dead + "g7h8i9") / "zentoka.sqlite3") << "a vault";
    std::ofstream(base / (dead + "file")) << "not a directory";
    // A link with the name of an ended run. Following it would delete the file in the directory it
    // leads to, so the link and its target must both remain.
    fs::create_directory_symlink(base / "elsewhere", base / (dead + "link"));
    std::ofstream(base / "elsewhere" / "keep") << "kept";

    // The two are the a1b2c3 directory of the ended process and the one without a process id. What
    // is left alone does not count.
    EXPECT_EQ(remove_stale_captures({base}), 2u);
    EXPECT_FALSE(fs::exists(base / (dead + "a1b2c3")));
    EXPECT_FALSE(fs::exists(base / "zentoka-scan-Q7xk2p"));  // an earlier version's, no process id
    EXPECT_TRUE(fs::exists(base / (live + "d4e5f6") / "zentoka-scan-1-1.png"));
    EXPECT_TRUE(fs::exists(base / "other-d4e5f6"));
    EXPECT_TRUE(fs::exists(base / (dead + "g7h8i9") / "zentoka.sqlite3"));
    EXPECT_TRUE(fs::exists(base / (dead + "file")));
    EXPECT_TRUE(fs::is_symlink(base / (dead + "link")));
    EXPECT_TRUE(fs::exists(base / "elsewhere" / "keep"));
    fs::remove_all(base);
}

// The real capture tool on the X display: a code drawn in a window is found.
TEST(ScreenCapture, FindsACodeDrawnOnTheDisplay) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Canvas canvas(360, 360);
    canvas.draw(LINK_B, 40, 40, 5);
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // Keeps the window manager from framing, moving or resizing the window, so it appears exactly
    // where it is asked to.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    // Away from where other tests' windows open (they share the display), and raised again
    // before every attempt in case one of them still covered it.
    const int left = std::max(0, DisplayWidth(display, screen) - 420);
    const int top = std::max(0, DisplayHeight(display, screen) - 420);
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), left, top, 360, 360, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));

    const fs::path temp = fs::temp_directory_path() / ("qr-screen-" + std::to_string(getpid()));
    fs::create_directories(temp);
    std::expected<std::vector<std::string>, std::string> texts;
    // Up to five attempts with growing waits of 100, 300, 500, 700 and 900 milliseconds, 2.5
    // seconds in all. An error is tried again just like an empty result.
    for (int attempt = 0; attempt < 5; ++attempt) {
        XRaiseWindow(display, window);
        // Fills the window with its white background. The code is then drawn anew each time,
        // because the X server need not keep what was covered by another window.
        XClearWindow(display, window);
        for (int y = 0; y < canvas.height; ++y) {
            for (int x = 0; x < canvas.width; ++x) {
                if (canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] == 0) {
                    XDrawPoint(display, window, gc, x, y);
                }
            }
        }
        // Waits until the server has processed the drawing. The pause after it gives the display
        // time to show the result before the capture.
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + attempt * 200));
        texts = capture_screens(temp, ZENTOKA_CAPTURE_TOOL);
        if (texts && !texts->empty()) break;
    }
    // The cleanup stands before the checks, because a failing ASSERT leaves the test at once and
    // would skip it.
    fs::remove_all(temp);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    ASSERT_TRUE(texts.has_value()) << texts.error();
    EXPECT_EQ(*texts, std::vector<std::string>{LINK_B});
}

}  // namespace
}  // namespace zentoka::qr
