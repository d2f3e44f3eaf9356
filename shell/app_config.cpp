#include "shell/app_config.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "shell/embedded.hpp"

namespace zentoka::config {

namespace {

constexpr int icon_side = 32;
using IconPixels = std::array<std::uint8_t, icon_side * icon_side * 4>;

// The default window icon, drawn rather than stored: a rounded square in the app's blue with a
// white ring and a hand, anti-aliased by coverage.
IconPixels draw_icon() {
    IconPixels pixels{};
    constexpr double half = icon_side / 2.0;
    constexpr double corner = 7.0;
    for (int y = 0; y < icon_side; ++y) {
        for (int x = 0; x < icon_side; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            // Signed distance to the rounded square (negative inside).
            const double qx = std::abs(px - half) - (half - 1.0 - corner);
            const double qy = std::abs(py - half) - (half - 1.0 - corner);
            const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
            const double square = outside + std::min(std::max(qx, qy), 0.0) - corner;
            const double alpha = std::clamp(0.5 - square, 0.0, 1.0);

            // The ring (radius 9, width 2.5) and a hand from the centre up and to the right.
            const double r = std::hypot(px - half, py - half);
            const double ring = std::clamp(1.25 - std::abs(r - 9.0) + 0.5, 0.0, 1.0);
            const double hx = px - half;
            const double hy = py - half;
            const double along = std::clamp((hx * 0.6 - hy * 0.8) / 6.0, 0.0, 1.0);
            const double dist = std::hypot(hx - along * 6.0 * 0.6, hy + along * 6.0 * 0.8);
            const double hand = std::clamp(1.5 - dist, 0.0, 1.0);
            const double white = std::max(ring, hand);

            const double blue[3] = {37.0, 99.0, 235.0};
            auto* p = &pixels[static_cast<std::size_t>((y * icon_side + x) * 4)];
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<std::uint8_t>(std::lround(blue[c] + (255.0 - blue[c]) * white));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
        }
    }
    return pixels;
}

const IconPixels& icon() {
    static const IconPixels pixels = draw_icon();
    return pixels;
}

}  // namespace

shell::Config app_config() {
    shell::Config config;
    config.product_name = "Zentoka";
    config.identifier = "morveltazentokamac";
    config.version = "1.2.6";
    config.description = "Zentoka for Mac — two-factor codes";

    shell::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Zentoka";
    main.width = 1120;
    main.height = 720;
    main.min_size = std::pair{860, 520};
    main.resizable = true;
    main.visible = true;
    main.decorations = true;
    main.transparent = true;
    main.always_on_top = false;
    main.all_workspaces = false;
    main.skip_taskbar = false;
    main.shadow = true;
    main.file_drop = true;

    shell::WindowConfig quick;
    quick.label = "quick";
    quick.url = "index.html#quick";
    quick.title = "Zentoka Quick Access";
    quick.width = 420;
    quick.height = 640;
    quick.resizable = false;
    quick.visible = false;
    quick.decorations = false;
    quick.transparent = true;
    // Without a compositor the panel's own dark fills the window (the panel's fill colour).
    quick.opaque_background = "#121214";
    quick.always_on_top = true;
    quick.all_workspaces = true;
    quick.skip_taskbar = true;
    quick.shadow = false;
    quick.file_drop = false;

    config.windows = {main, quick};

    // connect-src is only the command bridge: the pages cannot fetch anything else, not even
    // their own files.
    config.content_security_policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";

    config.permitted_platform_commands = {
        "plugin:event|listen",          "plugin:event|unlisten",
        "plugin:window|hide",           "plugin:window|internal_toggle_maximize",
        "plugin:window|start_dragging",
    };

    config.assets = shell::embedded_pages();
    config.icon_rgba = icon();
    return config;
}

}  // namespace zentoka::config
