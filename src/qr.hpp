#pragma once
// QR codes in pictures and on the screen: decoding with libvips, detection with ZXing,
// screen capture through our capture tool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoka::qr {

// Pictures with more pixels than this are refused from their header, before decoding; those
// with more than MAX_DECODED_PIXELS are read shrunk to them (as for every outside picture).
inline constexpr std::uint64_t MAX_PIXELS = 16384ULL * 16384ULL;
inline constexpr std::uint64_t MAX_DECODED_PIXELS = 50'000'000;
// Pictures wider than this get a second, half-size attempt when the first finds nothing.
inline constexpr int RETRY_WIDTH = 1600;
inline constexpr int MAX_DISPLAYS = 6;

// A decoded picture (owning; move-only).
class Picture {
public:
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    ~Picture();
    [[nodiscard]] int width() const;
    [[nodiscard]] int height() const;
    // The 8-bit grey rows, top to bottom, width() bytes each.
    [[nodiscard]] std::span<const std::uint8_t> pixels() const;

    struct Impl;
    explicit Picture(std::unique_ptr<Impl> impl);
    [[nodiscard]] const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Decodes PNG, JPEG, GIF, BMP, TIFF or WebP bytes, the format recognised from the content.
// nullopt for anything else, for a damaged or truncated picture and for one over MAX_PIXELS.
[[nodiscard]] std::optional<Picture> load(std::span<const std::uint8_t> bytes);
// An 8-bit grey picture from raw pixels (tests and the capture path).
[[nodiscard]] Picture from_grey(std::span<const std::uint8_t> pixels, int width, int height);

// The texts of the QR codes in the picture, in detection order, without repeats.
[[nodiscard]] std::vector<std::string> scan(const Picture& picture);
// scan(), with the half-size retry for wide pictures.
[[nodiscard]] std::vector<std::string> decode(const Picture& picture);
// The size of the retry copy for a w x h picture.
[[nodiscard]] std::pair<int, int> retry_size(int width, int height);

// Where screen captures were written by earlier versions (now they never touch a file system):
// the per-user runtime directory ($XDG_RUNTIME_DIR, when it
// is an absolute path to a directory of ours that only we can enter), else the system
// temporary directory. The runtime directory is memory-backed and goes with the session.
[[nodiscard]] std::filesystem::path capture_root();
// Removes capture directories that a process no longer running left behind in `dirs` (an
// earlier version killed during a scan): named "zentoka-scan-...", ours, not a symbolic link, holding nothing
// but capture files. Answers how many were removed.
std::size_t remove_stale_captures(const std::vector<std::filesystem::path>& dirs);
// The same, for the capture root and the system temporary directory; run at start-up.
std::size_t remove_stale_captures();

// The capture tool beside the running program.
[[nodiscard]] std::filesystem::path default_capture_tool();
// The code of a screen scan that failed: display 1 could not be captured.
enum class Error : std::uint8_t { CaptureFailed };
// "screenCaptureFailed".
[[nodiscard]] std::string_view text(Error error);

// Captures displays 1 to 6 in turn and decodes each; "screenCaptureFailed" when display 1
// cannot be captured, the system's error text when the tool cannot be run. Each capture goes
// through a memory file handed to the tool as /dev/fd/N, so a kill leaves nothing behind;
// `temp_dir` is not written to.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> capture_screens(
    const std::filesystem::path& temp_dir, const std::filesystem::path& tool = default_capture_tool());

}  // namespace zentoka::qr
