// The application configuration: identity, windows, policy, permitted platform commands, icon
// and the embedded pages.

#include "shell/app_config.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/assets.hpp"

namespace zentoka::config {
namespace {

TEST(AppConfig, Identity) {
    const auto config = app_config();
    EXPECT_EQ(config.product_name, "Zentoka");
    EXPECT_EQ(config.identifier, "morveltazentokamac");
    EXPECT_EQ(config.version, "1.2.6");
    EXPECT_EQ(config.description, "Zentoka for Mac — two-factor codes");
}

TEST(AppConfig, TwoWindowsWithTheirSettings) {
    const auto config = app_config();
    // ASSERT and not EXPECT, because the lines below index both windows and would read past the
    // end of a shorter list.
    ASSERT_EQ(config.windows.size(), 2u);
    const auto& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Zentoka");
    EXPECT_EQ(main.width, 1120);
    EXPECT_EQ(main.height, 720);
    EXPECT_EQ(main.min_size, (std::pair{860, 520}));
    EXPECT_TRUE(main.resizable);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.decorations);
    EXPECT_TRUE(main.transparent);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_FALSE(main.all_workspaces);
    EXPECT_FALSE(main.skip_taskbar);
    EXPECT_TRUE(main.shadow);
    EXPECT_TRUE(main.file_drop);

    const auto& quick = config.windows[1];
    EXPECT_EQ(quick.label, "quick");
    // The same document as the main window; the fragment is what sets the quick page apart.
    EXPECT_EQ(quick.url, "index.html#quick");
    EXPECT_EQ(quick.title, "Zentoka Quick Access");
    EXPECT_EQ(quick.width, 420);
    EXPECT_EQ(quick.height, 640);
    EXPECT_FALSE(quick.min_size.has_value());
    EXPECT_FALSE(quick.resizable);
    // Hidden at start, unlike the main window, so something has to show it later.
    EXPECT_FALSE(quick.visible);
    EXPECT_FALSE(quick.decorations);
    EXPECT_TRUE(quick.transparent);
    EXPECT_TRUE(quick.always_on_top);
    EXPECT_TRUE(quick.all_workspaces);
    EXPECT_TRUE(quick.skip_taskbar);
    EXPECT_FALSE(quick.shadow);
    EXPECT_FALSE(quick.file_drop);
}

TEST(AppConfig, ContentSecurityPolicyInItsOrder) {
    // Compared as one string, so the order of the directives and the spacing are fixed along with
    // their content.
    EXPECT_EQ(
        app_config().content_security_policy,
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'");
}

TEST(AppConfig, ExactlyFivePlatformCommands) {
    // Vector equality, so an added command, a missing one or a changed order all fail.
    EXPECT_EQ(
        app_config().permitted_platform_commands,
        (std::vector<std::string>{"plugin:event|listen", "plugin:event|unlisten", "plugin:window|hide",
                                  "plugin:window|internal_toggle_maximize", "plugin:window|start_dragging"}));
}

TEST(AppConfig, IconIs32By32Rgba) {
    const auto icon = app_config().icon_rgba;
    // 32 by 32 pixels of 4 bytes. ASSERT, since the lambda below indexes without a check.
    ASSERT_EQ(icon.size(), 4096u);
    // Pixels lie row by row with four bytes each, alpha last: (16, 2) reads index (2 * 32 + 16) *
    // 4 + 3 = 323.
    const auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0);    // rounded corner
    EXPECT_EQ(alpha(31, 31), 0);  // rounded corner
    EXPECT_EQ(alpha(16, 16), 255);
    // Row 2 at mid-width is opaque while (0, 0) is clear, so the shape reaches close to the edge.
    EXPECT_EQ(alpha(16, 2), 255);
}

TEST(AppConfig, EmbeddedPagesDecodeAndHoldTheDocument) {
    const auto config = app_config();
    // Holds views, so what they point to has to outlive the set.
    std::set<std::string_view> paths;
    for (const auto& asset : config.assets) {
        SCOPED_TRACE(asset.path);
        EXPECT_TRUE(asset.path.starts_with("/"));
        // insert reports false for a path seen before, so duplicates fail here.
        EXPECT_TRUE(paths.insert(asset.path).second);
        EXPECT_TRUE(shell::assets::decompress(asset.brotli).has_value());
    }
    // The root path has to resolve to the document; ASSERT follows, as the pointer is read next.
    const auto* document = shell::assets::find(config.assets, "/");
    ASSERT_NE(document, nullptr);
    const auto html = shell::assets::decompress(document->brotli);
    ASSERT_TRUE(html.has_value());
    EXPECT_NE(html->find("<title>Zentoka</title>"), std::string::npos);
    EXPECT_NE(html->find("lang=\"ja\""), std::string::npos);
    // The policy allows no inline script: every script of the document is an external file.
    EXPECT_EQ(html->find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace zentoka::config
