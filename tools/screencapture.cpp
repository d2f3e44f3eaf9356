// zentoka-screencapture: captures one monitor of the X display into a PNG file.
// Usage: zentoka-screencapture -x -t png -D <monitor> <file>
// Monitors are numbered from 1 in XRandR's order; a monitor that does not exist is an error.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips8>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Returns the exit status, so main can report and leave in one statement.
int fail(const char* message) {
    std::fprintf(stderr, "zentoka-screencapture: %s\n", message);
    return 1;
}

// Bit position and width of a channel mask (e.g. 0xff0000 -> 16, 8).
void mask_shift(unsigned long mask, int& shift, int& bits) {
    shift = 0;
    bits = 0;
    // Without this return a zero mask would never leave the first loop, as no set bit ever reaches
    // position 0.
    if (mask == 0) return;
    while ((mask & 1UL) == 0) {
        mask >>= 1;
        ++shift;
    }
    // Counts the run of set bits now at the bottom: 0x07e0 has been shifted by 5 and gives 6 bits.
    while ((mask & 1UL) != 0) {
        mask >>= 1;
        ++bits;
    }
}

// Scales one channel to 8 bits. Wide channels drop their low bits (10 bits: 1023 >> 2 = 255);
// narrow ones are stretched so that full stays full (5 bits: 31 * 255 / 31 = 255, 16 gives 131).
// Zero bits return early, which also avoids dividing by zero.
std::uint8_t channel(unsigned long pixel, int shift, int bits) {
    if (bits == 0) return 0;
    const unsigned long v = (pixel >> shift) & ((1UL << bits) - 1);
    return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1UL << bits) - 1));
}

// "/dev/fd/N" is the descriptor N that the caller handed down (a memory file or a pipe that
// goes with the processes holding it): written as it is, from its start. Any other name is a
// new file, readable by the user only, as a capture may show codes.
int open_output(const char* file) {
    constexpr std::string_view inherited = "/dev/fd/";
    const std::string_view name = file;
    if (name.starts_with(inherited)) {
        const std::string_view digits = name.substr(inherited.size());
        int fd = -1;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        if (error != std::errc() || end != digits.data() + digits.size() || fd < 0) return -1;
        struct stat info {};
        if (::fstat(fd, &info) != 0) return -1;
        // A memory file is emptied first; a pipe cannot be and needs not.
        if (S_ISREG(info.st_mode) && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) return -1;
        return fd;
    }
    return ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
}

}  // namespace

int main(int argc, char** argv) {
    int monitor = 0;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-x") continue;
        if (arg == "-t" && i + 1 < argc) {
            if (std::string_view(argv[++i]) != "png") return fail("only png is supported");
        } else if (arg == "-D" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 64) return fail("bad display number");
            monitor = static_cast<int>(n);
        } else if (arg[0] != '-' && file == nullptr) {
            file = argv[i];
        } else {
            return fail("usage: zentoka-screencapture -x -t png -D <display> <file>");
        }
    }
    if (monitor == 0 || file == nullptr)
        return fail("usage: zentoka-screencapture -x -t png -D <display> <file>");

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the X display");
    const Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    int x = 0, y = 0, width = 0, height = 0;
    if (monitors != nullptr && count > 0) {
        if (monitor > count) {
            XRRFreeMonitors(monitors);
            XCloseDisplay(display);
            return fail("no such display");
        }
        const XRRMonitorInfo& m = monitors[monitor - 1];
        x = m.x;
        y = m.y;
        width = m.width;
        height = m.height;
    } else if (monitor == 1) {
        // No RandR monitors reported: the whole screen is the one display.
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
    } else {
        XCloseDisplay(display);
        return fail("no such display");
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);

    XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        XCloseDisplay(display);
        return fail("cannot read the screen");
    }
    int rs, rb, gs, gb, bs, bb;
    mask_shift(image->red_mask, rs, rb);
    mask_shift(image->green_mask, gs, gb);
    mask_shift(image->blue_mask, bs, bb);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(col)) *
                                     3];
            out[0] = channel(p, rs, rb);
            out[1] = channel(p, gs, gb);
            out[2] = channel(p, bs, bb);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(display);

    if (VIPS_INIT(argv[0]) != 0) return fail("cannot start the image library");
    try {
        const int fd = open_output(file);
        if (fd < 0) return fail("cannot create the file");
        vips::VImage picture =
            vips::VImage::new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
        void* png = nullptr;
        size_t size = 0;
        vips_image_write_to_buffer(picture.get_image(), ".png", &png, &size, nullptr);
        if (png == nullptr) {
            ::close(fd);
            return fail("cannot encode the picture");
        }
        const auto* bytes = static_cast<const char*>(png);
        size_t written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd, bytes + written, size - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        g_free(png);
        if (::close(fd) != 0 || written != size) return fail("cannot write the file");
    } catch (const vips::VError& e) {
        return fail(e.what());
    }
    return 0;
}
