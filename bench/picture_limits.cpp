// Large pictures through the QR path: load (decode, shrunk past the decoding budget) and decode,
// each in a process of its own so its peak memory is its own. Printed beside the budget of
// MAX_DECODED_PIXELS grey pixels and the common case, a 5K screenshot holding a code.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <vips/vips8>

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include "child_process.hpp"
#include "qr.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string LINK = "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example";

// A white (or noisy grey) picture of the size with one code of `module` pixels per module.
std::vector<std::uint8_t> picture(int width, int height, const char* suffix, int module, bool code,
                                  bool noise) {
    vips::VImage canvas =
        noise ? vips::VImage::gaussnoise(width, height,
                                         vips::VImage::option()->set("mean", 150.0)->set("sigma", 8.0))
              : (vips::VImage::black(width, height) + 255);
    canvas = canvas.cast(VIPS_FORMAT_UCHAR);
    std::vector<std::uint8_t> tile;  // read when the picture is written
    if (code) {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setMargin(4);
        const ZXing::BitMatrix m = writer.encode(LINK, 0, 0);
        const int side = m.width() * module;
        tile.resize(static_cast<std::size_t>(side) * side);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                tile[static_cast<std::size_t>(y) * side + x] = m.get(x / module, y / module) ? 0 : 255;
            }
        }
        canvas = canvas.insert(
            vips::VImage::new_from_memory(tile.data(), tile.size(), side, side, 1, VIPS_FORMAT_UCHAR),
            width * 3 / 4, height * 3 / 4);
    }
    void* buffer = nullptr;
    size_t size = 0;
    canvas.write_to_buffer(suffix, &buffer, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                    static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

struct Case {
    const char* name;
    int width, height;
    const char* suffix;
    int module;
    bool code, noise;
};

// The child's part: loads and decodes the file, prints "ms outcome".
int run_child(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto start = Clock::now();
    auto loaded = zentoka::qr::load(bytes);
    std::string outcome = "unreadableImage";
    if (loaded) {
        const auto texts = zentoka::qr::decode(*loaded);
        outcome = texts.empty() ? "noQRCode" : (texts.front() == LINK ? "code read" : "other text");
        outcome += " at " + std::to_string(loaded->width()) + "x" + std::to_string(loaded->height());
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%f %s", ms, outcome.c_str());
    return 0;
}

// Runs one case in a fresh process of this program, so the peak is the case's own.
void measure(const char* self, const Case& c) {
    const auto bytes = picture(c.width, c.height, c.suffix, c.module, c.code, c.noise);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zentoka-bench-picture-" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto run = zentoka::bench::run_child(self, file.string());
    const std::string& line = run.output;
    const rusage& usage = run.usage;
    std::filesystem::remove(file);
    if (line.find(' ') == std::string::npos) {
        std::printf("  %-42s failed\n", c.name);
        return;
    }
    std::printf("  %-42s %6.1f MB file %7.0f ms %6.0f MB peak   %s\n", c.name, bytes.size() / 1048576.0,
                std::stod(line), usage.ru_maxrss / 1024.0, line.substr(line.find(' ') + 1).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    VIPS_INIT("bench_picture_limits");
    if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf(
        "Pictures through load + decode; budget %llu decoded pixels (%.0f MB grey), header cap %llu\n",
        static_cast<unsigned long long>(zentoka::qr::MAX_DECODED_PIXELS),
        zentoka::qr::MAX_DECODED_PIXELS / 1048576.0,
        static_cast<unsigned long long>(zentoka::qr::MAX_PIXELS));
    const Case cases[] = {
        {"5K screenshot, code (the common case)", 5120, 2880, ".png", 4, true, true},
        {"5K screenshot, no code (every reading)", 5120, 2880, ".png", 4, false, true},
        {"8K screen 7680x4320 PNG, code", 7680, 4320, ".png", 6, true, false},
        {"8000x8000 PNG, code (shrunk)", 8000, 8000, ".png", 8, true, false},
        {"200 MP camera 16320x12240 JPEG (shrunk)", 16320, 12240, ".jpg", 16, true, false},
        {"17000x16000 PNG (over the cap)", 17000, 16000, ".png", 8, false, false},
    };
    for (const Case& c : cases) measure(argv[0], c);
    return 0;
}
