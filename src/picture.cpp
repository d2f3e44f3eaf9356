#include "picture.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace zentoka::picture {

namespace {

enum class Kind { Png, Jpeg, Gif, Bmp, Tiff, Webp, Unknown };

Kind sniff(std::span<const std::uint8_t> b) {
    auto starts = [&b](std::string_view magic, std::size_t at = 0) {
        return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return Kind::Png;
    if (starts("\xFF\xD8\xFF")) return Kind::Jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return Kind::Gif;
    if (starts("BM")) return Kind::Bmp;
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return Kind::Tiff;
    if (starts("RIFF") && starts("WEBP", 8)) return Kind::Webp;
    return Kind::Unknown;
}

}  // namespace

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("zentoka");
        // Only the loaders we call by name below; none of the "untrusted" ones is reachable by
        // sniffing. The ImageMagick loader serves BMP only, and only ever sees data that starts
        // with the BMP signature.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoadMagickBuffer", FALSE);
        vips_operation_block_set("VipsForeignLoadMagick7Buffer", FALSE);
    });
}

std::optional<Opened> open(std::span<const std::uint8_t> bytes) {
    const Kind kind = sniff(bytes);
    if (kind == Kind::Unknown) return std::nullopt;
    init();
    std::optional<vips::VImage> image;
    try {
        if (kind == Kind::Bmp) {
            VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
            try {
                image = vips::VImage::magickload_buffer(blob);
            } catch (...) {
                vips_area_unref(VIPS_AREA(blob));
                throw;
            }
            vips_area_unref(VIPS_AREA(blob));
        } else {
            // A picture cut short fails when its pixels are read instead of coming with a
            // filled-in rest, so a truncated file is unreadable rather than a picture of nothing.
            image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                  vips::VImage::option()
                                                      ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                      ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        }
    } catch (const vips::VError&) {
        return std::nullopt;
    }
    // The header is all that has been read so far: a picture that would take gigabytes to
    // decode is refused before any pixel is touched.
    const auto width = static_cast<std::uint64_t>(std::max(image->width(), 0));
    const auto height = static_cast<std::uint64_t>(std::max(image->height(), 0));
    const std::uint64_t pixels = width * height;
    if (pixels == 0 || pixels > MAX_PIXELS) return std::nullopt;
    if (pixels <= MAX_DECODED_PIXELS) return Opened{*image, false};
    // ImageMagick reads a BMP whole before anything can shrink it.
    if (kind == Kind::Bmp) return std::nullopt;
    const double scale = std::sqrt(static_cast<double>(MAX_DECODED_PIXELS) / static_cast<double>(pixels));
    const int box_width = std::max(1, static_cast<int>(std::floor(static_cast<double>(width) * scale)));
    const int box_height = std::max(1, static_cast<int>(std::floor(static_cast<double>(height) * scale)));
    VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
    try {
        // Shrunk as it is decoded: JPEG and WebP decode at a fraction of their size, the others
        // a few lines at a time. As at full size: no turning by the orientation tag.
        image = vips::VImage::thumbnail_buffer(blob, box_width,
                                               vips::VImage::option()
                                                   ->set("height", box_height)
                                                   ->set("size", VIPS_SIZE_DOWN)
                                                   ->set("no_rotate", true)
                                                   ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    } catch (const vips::VError&) {
        vips_area_unref(VIPS_AREA(blob));
        return std::nullopt;
    }
    vips_area_unref(VIPS_AREA(blob));
    if (static_cast<std::uint64_t>(image->width()) * static_cast<std::uint64_t>(image->height()) >
        MAX_DECODED_PIXELS) {
        return std::nullopt;
    }
    return Opened{*image, true};
}

std::string text(const IconFailure& failure) {
    switch (failure.error) {
        case IconError::Unreadable:
            return "unreadableImage";
        case IconError::Encoder:
            return failure.detail;
    }
    return "unreadableImage";
}

std::expected<std::string, IconFailure> square_icon_png(std::span<const std::uint8_t> bytes) {
    auto opened = open(bytes);
    if (!opened) return std::unexpected(IconFailure{IconError::Unreadable, {}});
    vips::VImage square;
    try {
        const int width = opened->image.width();
        const int height = opened->image.height();
        const int side = std::min(width, height);
        // Decoding happens here; a damaged body shows up as an error of this step. Only the
        // square is kept in memory.
        square = opened->image.crop((width - side) / 2, (height - side) / 2, side, side).copy_memory();
        if (side != ICON_SIDE) {
            const double scale = static_cast<double>(ICON_SIDE) / side;
            square = square.resize(scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
            // The resampler may round a pixel either way; the size is the rule.
            if (square.width() != ICON_SIDE || square.height() != ICON_SIDE) {
                square = square.embed(0, 0, ICON_SIDE, ICON_SIDE,
                                      vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
        }
        square = square.copy_memory();
    } catch (const vips::VError&) {
        return std::unexpected(IconFailure{IconError::Unreadable, {}});
    }
    try {
        void* buffer = nullptr;
        std::size_t size = 0;
        square.write_to_buffer(".png", &buffer, &size);
        std::string png(static_cast<const char*>(buffer), size);
        g_free(buffer);
        return png;
    } catch (const vips::VError& error) {
        return std::unexpected(IconFailure{IconError::Encoder, error.what()});
    }
}

std::string png_data_url(std::string_view png) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    std::string url(DATA_URL_PREFIX);
    url += encoded;
    g_free(encoded);
    return url;
}

}  // namespace zentoka::picture
