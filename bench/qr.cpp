// Decoding one small QR code in a 5120 x 2880 RGB screenshot (what users scan: a colour
// desktop, not a grey one), ours beside ZXingReader and zbarimg on the same footing twice:
// all as whole processes on the same PNG file (ours is this program run again with --one), and
// in-process from the same PNG bytes, ours against ZXing called straight on the decoded RGB
// pixels with the reader options our scan uses. The ratios are printed.
//
// As whole processes, a reader built on libvips has a floor of its own beside ZXingReader's:
// loading libvips (about a hundred libraries) and starting it (it loads its modules) cost what
// ZXingReader's whole start does many times over, before a pixel is read. So the bare libvips
// reader (this program with --reader: the PNG decoded by libvips, its RGB handed to ZXing, none
// of our code) and the start alone (--start) are timed too.
//
//   bench_qr            the figures
//   bench_qr --one F    loads and decodes F once, as the program does; exit status 0 if found
//   bench_qr --reader F the bare libvips reader on F; exit status 0 if found
//   bench_qr --start    starts libvips and ends

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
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

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The whole file in one read of its size (a byte-by-byte stream took a tenth of the scan).
std::vector<std::uint8_t> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// A colour desktop: gradients in each channel with a little noise, and one small code
// near a corner.
std::vector<std::uint8_t> screenshot(int width, int height, const std::string& link) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            const int noise = static_cast<int>((seed >> 24) % 4);
            p[0] = static_cast<std::uint8_t>(60 + x * 120 / width + noise);
            p[1] = static_cast<std::uint8_t>(90 + y * 90 / height + noise);
            p[2] = static_cast<std::uint8_t>(170 - x * 60 / width + noise);
        }
    }
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    const ZXing::BitMatrix m = writer.encode(link, 0, 0);
    const int scale = 4, left = 4400, top = 2300;
    for (int y = 0; y < m.height() * scale; ++y) {
        for (int x = 0; x < m.width() * scale; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(top + y) * width + left + x) * 3];
            const std::uint8_t v = m.get(x / scale, y / scale) ? 0 : 255;
            p[0] = p[1] = p[2] = v;
        }
    }
    return pixels;
}

// The reader alone: the PNG decoded by the same library, the RGB pixels handed to ZXing as
// they are, with our scan's options.
std::vector<std::string> reader_alone(const std::vector<std::uint8_t>& png) {
    vips::VImage image = vips::VImage::new_from_buffer(
        png.data(), png.size(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::ImageView view(static_cast<const std::uint8_t*>(memory), image.width(), image.height(),
                                ZXing::ImageFormat::RGB);
    std::vector<std::string> texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) texts.push_back(result.text());
    g_free(memory);
    return texts;
}

}  // namespace

int main(int argc, char** argv) {
    VIPS_INIT("bench_qr");
    if (argc == 3 && std::string_view(argv[1]) == "--one") {
        const auto bytes = read_file(argv[2]);
        auto picture = zentoka::qr::load(bytes);
        return picture && !zentoka::qr::decode(*picture).empty() ? 0 : 1;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--reader")
        return reader_alone(read_file(argv[2])).empty() ? 1 : 0;
    if (argc == 2 && std::string_view(argv[1]) == "--start") return 0;
    const int width = 5120, height = 2880;
    const std::string link =
        "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example";
    std::vector<std::uint8_t> pixels = screenshot(width, height, link);
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "zentoka-bench-qr.png";
    vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR)
        .pngsave(file.c_str());
    const std::vector<std::uint8_t> bytes = read_file(file);
    // A picture with nothing to read: a process's start and end.
    const std::filesystem::path tiny = std::filesystem::temp_directory_path() / "zentoka-bench-qr-1x1.png";
    (vips::VImage::black(1, 1) + 255).cast(VIPS_FORMAT_UCHAR).pngsave(tiny.c_str());

    const int runs = 11;
    std::vector<double> load_ms, decode_ms, reader_ms;
    bool found = true;
    bool reader_found = true;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        auto picture = zentoka::qr::load(bytes);
        const auto t1 = Clock::now();
        const auto texts = picture ? zentoka::qr::decode(*picture) : std::vector<std::string>{};
        const auto t2 = Clock::now();
        const auto alone = reader_alone(bytes);
        const auto t3 = Clock::now();
        found = found && texts == std::vector<std::string>{link};
        reader_found = reader_found && alone == std::vector<std::string>{link};
        load_ms.push_back(ms_between(t0, t1));
        decode_ms.push_back(ms_between(t1, t2));
        reader_ms.push_back(ms_between(t2, t3));
    }

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::vector<double> ours_ms, bare_ms, zxing_ms, zbar_ms, start_ms, zxing_start_ms;
    for (int i = 0; i < runs; ++i) {
        ours_ms.push_back(run_ms("'" + self + "' --one '" + file.string() + "'"));
        bare_ms.push_back(run_ms("'" + self + "' --reader '" + file.string() + "'"));
        zxing_ms.push_back(run_ms("ZXingReader -format QRCode '" + file.string() + "'"));
        zbar_ms.push_back(run_ms("zbarimg -q --raw '" + file.string() + "'"));
        start_ms.push_back(run_ms("'" + self + "' --start"));
        zxing_start_ms.push_back(run_ms("ZXingReader -format QRCode '" + tiny.string() + "'"));
    }

    std::printf("QR in a %dx%d RGB screenshot (%zu KB PNG), median of %d runs [min-max]\n", width, height,
                bytes.size() / 1024, runs);
    auto spread = [](const std::vector<double>& v) {
        char text[48];
        std::snprintf(text, sizeof text, "[%.0f-%.0f]", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("in-process, from the PNG bytes:\n");
    std::printf("  %-40s %7.1f ms\n", "zentoka load (decode + what we hand on)", median(load_ms));
    std::printf("  %-40s %7.1f ms%s\n", "zentoka QR detect + decode", median(decode_ms),
                found ? "" : "  (NOT FOUND)");
    std::vector<double> ours_total(runs);
    for (int i = 0; i < runs; ++i) ours_total[i] = load_ms[i] + decode_ms[i];
    const double reader = median(reader_ms);
    std::printf("  %-40s %7.1f ms %s\n", "zentoka total", median(ours_total), spread(ours_total).c_str());
    std::printf("  %-40s %7.1f ms %s%s\n", "floor: PNG decode + ZXing on the RGB", reader,
                spread(reader_ms).c_str(), reader_found ? "" : "  (NOT FOUND)");
    std::printf("  %-40s %7.2fx  (goal at most 1.0x ZXingReader)\n", "zentoka against the floor",
                median(ours_total) / reader);
    std::printf("whole processes, on the PNG file (goal: zentoka at most 1.0x ZXingReader):\n");
    const double ours = median(ours_ms);
    auto show = [&](const char* name, const std::vector<double>& v) {
        if (*std::min_element(v.begin(), v.end()) < 0) {
            std::printf("  %-40s %10s\n", name, "unavailable");
        } else {
            std::printf("  %-40s %7.1f ms %s  zentoka %.2fx\n", name, median(v), spread(v).c_str(),
                        ours / median(v));
        }
    };
    std::printf("  %-40s %7.1f ms %s\n", "zentoka (bench_qr --one)", ours, spread(ours_ms).c_str());
    show("ZXingReader", zxing_ms);
    show("zbarimg", zbar_ms);
    show("floor: bare libvips reader (--reader)", bare_ms);
    std::printf("start and end of a process, nothing read:\n");
    std::printf("  %-40s %7.1f ms %s\n", "libvips loaded and started (--start)", median(start_ms),
                spread(start_ms).c_str());
    std::printf("  %-40s %7.1f ms %s\n", "ZXingReader on a 1x1 PNG", median(zxing_start_ms),
                spread(zxing_start_ms).c_str());
    std::filesystem::remove(file);
    std::filesystem::remove(tiny);
    return found ? 0 : 1;
}
