// Decoding one small QR code in a 5120 x 2880 screenshot: our load + decode in-process, next
// to the command-line decoders ZXingReader and zbarimg on the same file in the same run.
// Whole-process times include each program's start-up; ours are shown both ways.

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qr.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; seven
// samples give index 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds of one run of a shell command (output discarded); negative when it failed.
double run_ms(const std::string& command) {
    const auto start = Clock::now();
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A missing program also lands here, since the shell then returns a non-zero status. The time
    // includes starting the shell.
    return rc == 0 ? ms : -1.0;
}

}  // namespace

int main() {
    // libvips has to be initialised before the first image call.
    VIPS_INIT("bench_qr");
    const int width = 5120, height = 2880;
    // A busy-looking desktop: a gradient with noise, and one small code near a corner.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    // A fixed seed makes the same picture in every run; the unsigned arithmetic below wraps at 32
    // bits by definition.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The gradient adds 0 to 59 and the noise 0 to 23, so the background stays within 120
            // to 202, fits a byte and never reaches the 0 and 255 of the code.
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(120 + (x * 60 / width) + ((seed >> 24) % 24));
        }
    }
    const std::string link =
        "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    // Four light modules on each side are the quiet zone a QR code needs, and they keep the noise
    // away from it.
    writer.setMargin(4);
    const ZXing::BitMatrix m = writer.encode(link, 0, 0);
    // From this corner 720 columns and 580 rows remain, so at four pixels per module the code may
    // be at most 145 modules high, margin included. A much longer link or a larger scale would
    // write outside the picture.
    const int scale = 4, left = 4400, top = 2300;
    for (int y = 0; y < m.height() * scale; ++y) {
        for (int x = 0; x < m.width() * scale; ++x) {
            pixels[static_cast<std::size_t>(top + y) * width + left + x] =
                m.get(x / scale, y / scale) ? 0 : 255;
        }
    }
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "zentoka-bench-qr.png";
    // The image refers to the pixel buffer without copying it, so the buffer must live until the
    // save is done. PNG is lossless, so the code keeps its exact pixels.
    vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 1, VIPS_FORMAT_UCHAR)
        .pngsave(file.c_str());
    // Read before the timing starts, so the in-process figures contain no file access, while the
    // command-line tools read the file themselves.
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());

    const int runs = 7;
    std::vector<double> load_ms, decode_ms;
    bool found = true;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        auto picture = zentoka::qr::load(bytes);
        const auto t1 = Clock::now();
        // A picture that failed to load gives an empty list, which the comparison below counts as
        // not found.
        const auto texts = picture ? zentoka::qr::decode(*picture) : std::vector<std::string>{};
        const auto t2 = Clock::now();
        // Stays true only if every run returns exactly one text and it equals the link.
        found = found && texts == std::vector<std::string>{link};
        load_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        decode_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }

    std::vector<double> zxing_ms, zbar_ms;
    for (int i = 0; i < runs; ++i) {
        zxing_ms.push_back(run_ms("ZXingReader -format QRCode '" + file.string() + "'"));
        zbar_ms.push_back(run_ms("zbarimg -q --raw '" + file.string() + "'"));
    }

    std::printf("QR in a %dx%d screenshot (%zu KB PNG), median of %d runs\n", width, height,
                bytes.size() / 1024, runs);
    std::printf("  %-34s %9.1f ms%s\n", "zentoka load (decode + grey)", median(load_ms), "");
    std::printf("  %-34s %9.1f ms%s\n", "zentoka QR detect + decode", median(decode_ms),
                found ? "" : "  (NOT FOUND)");
    // The sum of the two medians, which may come from different runs.
    std::printf("  %-34s %9.1f ms\n", "zentoka total, in-process", median(load_ms) + median(decode_ms));
    auto show = [](const char* name, const std::vector<double>& v) {
        // One failed run, marked by a negative time, makes the whole row unavailable, so that no
        // -1 enters a median.
        if (*std::min_element(v.begin(), v.end()) < 0) {
            std::printf("  %-34s %12s\n", name, "unavailable");
        } else {
            std::printf("  %-34s %9.1f ms  (whole process)\n", name, median(v));
        }
    };
    show("ZXingReader", zxing_ms);
    show("zbarimg", zbar_ms);
    std::filesystem::remove(file);
    // The exit status depends on the in-process decoder alone; a missing command-line tool does
    // not fail the bench.
    return found ? 0 : 1;
}
