#define ZX_USE_UTF8
#include "qr.hpp"

#include <ZXing/ReadBarcode.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

#include "picture.hpp"
#include "text.hpp"

extern char** environ;

namespace zentoka::qr {

static_assert(MAX_PIXELS == picture::MAX_PIXELS && MAX_DECODED_PIXELS == picture::MAX_DECODED_PIXELS,
              "one limit for every outside picture");

struct Picture::Impl {
    // 8-bit grey, row-major, width * height: the decoder's own buffer, kept rather than copied.
    struct Free {
        void operator()(std::uint8_t* p) const { g_free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> grey;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
};

Picture::Picture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;
int Picture::width() const { return impl_->width; }
int Picture::height() const { return impl_->height; }
std::span<const std::uint8_t> Picture::pixels() const { return {impl_->grey.get(), impl_->size}; }

namespace {

// The sRGB curve both ways, as libvips draws it for its 8-bit grey: each 8-bit level's linear
// light in 16 bits, already weighted for its channel (libvips' 0.2, 0.7 and 0.1, in 16 bits that
// sum to one), and the 8-bit level of each 16-bit luminance. libvips interpolates between 256
// points of its curve; so does this table, sampled finely enough that the two differ by at most
// one level.
struct Curve {
    std::array<std::uint32_t, 256> red{}, green{}, blue{};
    std::array<std::uint8_t, 65536> level{};
    Curve() {
        std::array<int, 257> encoded{};
        for (int i = 0; i < 256; ++i) {
            const double f = i / 255.0;
            const double light = f <= 0.04045 ? f / 12.92 : std::pow((f + 0.055) / 1.055, 2.4);
            const auto linear = static_cast<std::uint32_t>(std::lround(light * 65535.0));
            red[i] = 13107 * linear;
            green[i] = 45875 * linear;
            blue[i] = 6554 * linear + 32768;  // and the rounding of the sum
            const double v = f <= 0.0031308 ? 12.92 * f : 1.055 * std::pow(f, 1.0 / 2.4) - 0.055;
            encoded[i] = static_cast<int>(std::lrint(255.0 * v));
        }
        encoded[256] = encoded[255];
        for (std::size_t y = 0; y < level.size(); ++y) {
            const double at = static_cast<double>(y) * 255.0 / 65535.0;
            const int below = std::min(static_cast<int>(at), 255);
            const double v = encoded[below] + (encoded[below + 1] - encoded[below]) * (at - below);
            level[y] = static_cast<std::uint8_t>(std::lrint(v));
        }
    }
};

const Curve& curve() {
    static const Curve c;
    return c;
}

// How the rows of an 8-bit picture become grey: the grey band as it is, or the luminance of
// the colour bands (libvips' weights, in linear light), with any alpha flattened onto white.
enum class Rows { Grey, GreyAlpha, Rgb, RgbAlpha };

std::optional<Rows> rows_of(const vips::VImage& image) {
    if (image.format() != VIPS_FORMAT_UCHAR) return std::nullopt;
    const VipsInterpretation kind = image.interpretation();
    if (kind == VIPS_INTERPRETATION_B_W && image.bands() == 1) return Rows::Grey;
    if (kind == VIPS_INTERPRETATION_B_W && image.bands() == 2) return Rows::GreyAlpha;
    if (kind == VIPS_INTERPRETATION_sRGB && image.bands() == 3) return Rows::Rgb;
    if (kind == VIPS_INTERPRETATION_sRGB && image.bands() == 4) return Rows::RgbAlpha;
    return std::nullopt;
}

// A value over white, as libvips' flatten draws it (rounded down).
std::uint32_t on_white(std::uint32_t value, std::uint32_t alpha) {
    return (value * alpha) / 255 + (255 - alpha);
}

void grey_row(Rows rows, const std::uint8_t* in, std::uint8_t* out, int width) {
    const Curve& c = curve();
    switch (rows) {
        case Rows::Grey:
            std::memcpy(out, in, static_cast<std::size_t>(width));
            return;
        case Rows::GreyAlpha:
            for (int x = 0; x < width; ++x, in += 2)
                out[x] = static_cast<std::uint8_t>(on_white(in[0], in[1]));
            return;
        case Rows::Rgb:
        case Rows::RgbAlpha: {
            const int step = rows == Rows::Rgb ? 3 : 4;
            for (int x = 0; x < width; ++x, in += step) {
                std::uint32_t r = in[0], g = in[1], b = in[2];
                if (rows == Rows::RgbAlpha) {
                    r = on_white(r, in[3]);
                    g = on_white(g, in[3]);
                    b = on_white(b, in[3]);
                }
                out[x] = c.level[(c.red[r] + c.green[g] + c.blue[b]) >> 16];
            }
            return;
        }
    }
}

// Alpha flattened onto white, then 8-bit grey, by libvips on its worker threads, written
// where the detector reads it.
std::optional<Picture> grey_by_libvips(vips::VImage image) {
    try {
        if (image.has_alpha()) {
            // White and full alpha in the picture's own range: in a 16-bit one, 255 is nearly black.
            const VipsInterpretation kind = image.interpretation();
            const double white =
                kind == VIPS_INTERPRETATION_RGB16 || kind == VIPS_INTERPRETATION_GREY16 ? 65535.0 : 255.0;
            image = image.flatten(vips::VImage::option()
                                      ->set("background", std::vector<double>{white})
                                      ->set("max_alpha", white));
        }
        image = image.colourspace(VIPS_INTERPRETATION_B_W);
        if (image.bands() > 1) image = image.extract_band(0);
        if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
        auto impl = std::make_unique<Picture::Impl>();
        impl->width = image.width();
        impl->height = image.height();
        impl->grey.reset(static_cast<std::uint8_t*>(image.write_to_memory(&impl->size)));
        if (!impl->grey ||
            impl->size != static_cast<std::size_t>(impl->width) * static_cast<std::size_t>(impl->height)) {
            return std::nullopt;
        }
        return Picture(std::move(impl));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

// The same grey for an 8-bit picture straight from its decoder. There the decoder is the work,
// and it gives its rows in order, one strip after another: worker threads would only wait on
// it. So it runs on this thread, a strip at a time, and each strip turns grey in our own buffer
// as it comes, in integers, before the next is decoded: no colour copy of the picture is made.
std::optional<Picture> grey_from_decoder(const vips::VImage& image, Rows rows) {
    try {
        auto impl = std::make_unique<Picture::Impl>();
        impl->width = image.width();
        impl->height = image.height();
        impl->size = static_cast<std::size_t>(impl->width) * static_cast<std::size_t>(impl->height);
        impl->grey.reset(static_cast<std::uint8_t*>(g_try_malloc(impl->size)));
        if (!impl->grey) return std::nullopt;
        // Strips of the height the decoder works in, and not so thin that each call costs more
        // than its rows.
        int tile_width = 0, tile_height = 0, lines = 0;
        vips_get_tile_size(image.get_image(), &tile_width, &tile_height, &lines);
        const int strip = std::max(tile_height, 16);
        const vips::VRegion region = vips::VRegion::new_from_image(image);
        for (int top = 0; top < impl->height; top += strip) {
            const int height = std::min(strip, impl->height - top);
            // A picture cut short or damaged fails here, on the rows it lacks.
            region.prepare(0, top, impl->width, height);
            for (int y = top; y < top + height; ++y) {
                grey_row(rows, region.addr(0, y),
                         impl->grey.get() + static_cast<std::size_t>(y) * impl->width, impl->width);
            }
        }
        return Picture(std::move(impl));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

// Valid means that sanitize_utf8 leaves the bytes unchanged.
bool valid_utf8(const std::vector<std::uint8_t>& bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text::sanitize_utf8(s) == s;
}

}  // namespace

std::optional<Picture> load(std::span<const std::uint8_t> bytes) {
    auto opened = picture::open(bytes);
    if (!opened) return std::nullopt;
    // A picture read shrunk has a resampler behind its decoder, which the workers share out.
    if (const auto rows = rows_of(opened->image); rows && !opened->shrunk) {
        return grey_from_decoder(opened->image, *rows);
    }
    return grey_by_libvips(opened->image);
}

Picture from_grey(std::span<const std::uint8_t> pixels, int width, int height) {
    auto impl = std::make_unique<Picture::Impl>();
    impl->grey.reset(static_cast<std::uint8_t*>(g_memdup2(pixels.data(), pixels.size())));
    impl->size = pixels.size();
    impl->width = width;
    impl->height = height;
    return Picture(std::move(impl));
}

namespace {

// The codes ZXing reads in one grey picture, appended to `texts` without repeats.
void read_codes(const std::uint8_t* grey, int width, int height, ZXing::Binarizer binarizer,
                std::vector<std::string>& texts) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setBinarizer(binarizer);
    const ZXing::ImageView view(grey, width, height, ZXing::ImageFormat::Lum);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const auto& bytes = result.bytes();
        if (!valid_utf8(bytes)) continue;
        std::string content(bytes.begin(), bytes.end());
        if (std::find(texts.begin(), texts.end(), content) == texts.end())
            texts.push_back(std::move(content));
    }
}

// Light modules on a dark ground, as dark themes and some apps draw them.
std::vector<std::uint8_t> inverted(const Picture::Impl& p) {
    std::vector<std::uint8_t> out(p.size);
    std::transform(p.grey.get(), p.grey.get() + p.size, out.begin(), [](std::uint8_t v) { return 255 - v; });
    return out;
}

}  // namespace

std::vector<std::string> scan(const Picture& picture) {
    const Picture::Impl& p = picture.impl();
    std::vector<std::string> texts;
    if (p.width <= 0 || p.height <= 0) return texts;
    read_codes(p.grey.get(), p.width, p.height, ZXing::Binarizer::LocalAverage, texts);
    // The other readings are tried only where this one found nothing, so a picture with an
    // ordinary code costs what it always did.
    if (!texts.empty()) return texts;
    // A faint code (a few dozen grey levels between its modules) falls below the local
    // binarizer's least contrast; the threshold between the histogram's two peaks still parts it.
    read_codes(p.grey.get(), p.width, p.height, ZXing::Binarizer::GlobalHistogram, texts);
    if (!texts.empty()) return texts;
    // ZXing reads mirrored codes by itself, but light-on-dark ones only when given them dark
    // on light.
    read_codes(inverted(p).data(), p.width, p.height, ZXing::Binarizer::LocalAverage, texts);
    return texts;
}

// Halves both sides with one common ratio, the smaller of the two rounded-down halves. For 2001 x
// 1125 the ratios are 1000/2001 and 562/1125; the second is smaller and gives 1000 x 562. Both
// sides must be positive, as each is a divisor, and the result is at least 1 x 1.
std::pair<int, int> retry_size(int width, int height) {
    const double ratio =
        std::min(static_cast<double>(width / 2) / width, static_cast<double>(height / 2) / height);
    const int w = std::max(1, static_cast<int>(std::lround(width * ratio)));
    const int h = std::max(1, static_cast<int>(std::lround(height * ratio)));
    return {w, h};
}

std::vector<std::string> decode(const Picture& picture) {
    auto texts = scan(picture);
    if (!texts.empty() || picture.width() <= RETRY_WIDTH) return texts;
    const auto [w, h] = retry_size(picture.width(), picture.height());
    const Picture::Impl& p = picture.impl();
    try {
        picture::init();
        vips::VImage full =
            vips::VImage::new_from_memory(p.grey.get(), p.size, p.width, p.height, 1, VIPS_FORMAT_UCHAR);
        vips::VImage small = full.resize(static_cast<double>(w) / p.width,
                                         vips::VImage::option()
                                             ->set("vscale", static_cast<double>(h) / p.height)
                                             ->set("kernel", VIPS_KERNEL_LINEAR));
        // Rounding inside the resampler may differ by a pixel; the size is the rule.
        if (small.width() != w || small.height() != h) {
            small = small.embed(0, 0, w, h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        auto grey = grey_by_libvips(small);
        if (!grey) return {};
        return scan(*grey);
    } catch (const vips::VError&) {
        return {};
    }
}

namespace {

constexpr std::string_view CAPTURE_PREFIX = "zentoka-scan-";

// An unusable temporary directory setting falls back to /tmp instead of failing.
std::filesystem::path system_temp_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : dir;
}

// A real directory (not a link) owned by us.
bool ours(const std::filesystem::path& path, struct stat& info) {
    // lstat looks at the link itself, so a link to a directory is refused. The caller can go on to
    // read the mode from info.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The process that made a capture directory: "zentoka-scan-<pid>-XXXXXX". Directories of
// earlier versions carry no process id.
std::optional<pid_t> maker(std::string_view name) {
    // The name must start with CAPTURE_PREFIX. "zentoka-scan-4711-Ab12Cd" leaves "4711-Ab12Cd" and
    // gives 4711; "zentoka-scan-Ab12Cd" has no further dash and gives nothing. The number has to
    // fill everything up to the dash, so "47x1-" is no process id either.
    name.remove_prefix(CAPTURE_PREFIX.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

// Signal 0 only tests for existence, and EPERM means the process exists but belongs to someone
// else. If the number has been reused by another process, the directory is simply kept.
bool running(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// "zentoka-scan-<digits>-<digits>.png": the one kind of file a capture directory holds.
bool capture_file(std::string_view name) {
    if (!name.starts_with(CAPTURE_PREFIX) || !name.ends_with(".png")) return false;
    name.remove_prefix(CAPTURE_PREFIX.size());
    name.remove_suffix(4);
    const auto dash = name.find('-');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // "zentoka-scan-4711-2.png" is cut to "4711-2" and passes; "4711-2-3" fails because the part
    // after the first dash is not all digits.
    return dash != std::string_view::npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

// Whether the directory holds nothing but capture files: anything else is not ours to remove.
bool only_captures(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // is_regular_file follows links, so links need their own test.
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec) ||
            !capture_file(entry.path().filename().string())) {
            return false;
        }
    }
    // An empty directory counts as captures only; one that cannot be opened does not.
    return !ec;
}

}  // namespace

std::filesystem::path capture_root() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        // Any permission for group or others disqualifies the directory: 0700 passes, 0750 leaves
        // 050 and falls through to the temporary directory.
        if (ours(runtime, info) && (info.st_mode & 077) == 0) return runtime;
    }
    return system_temp_dir();
}

std::size_t remove_stale_captures(const std::vector<std::filesystem::path>& dirs) {
    std::size_t removed = 0;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(CAPTURE_PREFIX)) continue;
            struct stat info {};
            if (!ours(entry.path(), info)) continue;
            // A directory without a readable process id goes on to the content check; one whose
            // maker still runs, this process included, is kept.
            if (const auto pid = maker(name); pid && running(*pid)) continue;
            if (!only_captures(entry.path())) continue;
            std::error_code remove_ec;
            // On failure remove_all returns the largest count value, which is above zero, so the
            // error code has to be checked too.
            if (std::filesystem::remove_all(entry.path(), remove_ec) > 0 && !remove_ec) ++removed;
        }
    }
    return removed;
}

std::size_t remove_stale_captures() {
    const auto root = capture_root();
    const auto temp = system_temp_dir();
    // Both places are searched because an earlier run may have had another capture root; equal
    // paths are searched once.
    return remove_stale_captures(root == temp ? std::vector{root} : std::vector{root, temp});
}

std::filesystem::path default_capture_tool() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "zentoka-screencapture";
    return self.parent_path() / "zentoka-screencapture";
}

namespace {

// started is false when the tool could not be run or waited for, and error then says why.
// Otherwise status holds the exit code, or 128 plus the signal number.
struct Run {
    bool started = false;
    int status = -1;
    std::string error;
};

// Starts the tool directly (no shell) and waits for it. It writes into `fd`, which it inherits
// and is named to it as /dev/fd/N: a file that lives only while one of us holds it, so a kill
// of either process leaves no picture of the screen anywhere. The tool is also killed when the
// thread that started it goes away (the program killed mid-scan).
Run run_tool(const std::filesystem::path& tool, int display, int fd) {
    const std::string tool_s = tool.string();
    const std::string display_s = std::to_string(display);
    const std::string file_s = "/dev/fd/" + std::to_string(fd);
    std::vector<char*> argv = {const_cast<char*>(tool_s.c_str()), const_cast<char*>("-x"),
                               const_cast<char*>("-t"),           const_cast<char*>("png"),
                               const_cast<char*>("-D"),           const_cast<char*>(display_s.c_str()),
                               const_cast<char*>(file_s.c_str()), nullptr};
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {false, -1, std::strerror(errno)};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {false, -1, std::strerror(error)};
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The capture's file is the one
        // descriptor of ours the tool keeps: the flag is cleared here, in the child only.
        ::close(report[0]);
        int error = 0;
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::fcntl(fd, F_SETFD, 0) != 0) {
            error = errno;
        } else if (::getppid() != parent) {
            ::_exit(127);  // the program ended before the signal was armed
        } else {
            ::execve(tool_s.c_str(), argv.data(), environ);
            error = errno;
        }
        [[maybe_unused]] const auto n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int exec_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {false, -1, std::strerror(errno)};
    }
    if (got == static_cast<ssize_t>(sizeof exec_error)) return {false, -1, std::strerror(exec_error)};
    return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), {}};
}

// The whole content of the capture's file, from its start.
std::optional<std::vector<std::uint8_t>> read_all(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// One capture's file: memory of this process, named only for /proc listings.
struct CaptureFile {
    int fd = -1;
    explicit CaptureFile(int display)
        : fd(::memfd_create(
              ("zentoka-scan-" + std::to_string(::getpid()) + "-" + std::to_string(display) + ".png").c_str(),
              MFD_CLOEXEC)) {}
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string_view text(Error error) {
    switch (error) {
        case Error::CaptureFailed:
            return "screenCaptureFailed";
    }
    // Only a value cast from outside the enumeration gets here.
    return "screenCaptureFailed";
}

std::expected<std::vector<std::string>, std::string> capture_screens(
    const std::filesystem::path& /*temp_dir*/, const std::filesystem::path& tool) {
    // Nothing is written under the temporary directory: each capture lives in a memory file
    // that goes with the last process holding it.
    std::vector<std::string> texts;
    for (int display = 1; display <= MAX_DISPLAYS; ++display) {
        const CaptureFile file(display);
        if (file.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
        const Run run = run_tool(tool, display, file.fd);
        if (!run.started) return std::unexpected(run.error);
        auto bytes = read_all(file.fd);
        if (run.status != 0 || !bytes) {
            if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
            if (display == 1) return std::unexpected(std::string(text(Error::CaptureFailed)));
            break;
        }
        // The picture may show a setup code: its bytes are wiped once decoded.
        auto picture = load(*bytes);
        OPENSSL_cleanse(bytes->data(), bytes->size());
        if (!picture) continue;
        for (auto& t : decode(*picture)) {
            if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(std::move(t));
        }
    }
    return texts;
}

}  // namespace zentoka::qr
