#pragma once
// The web sign-in session on this desktop: a WebKitGTK window, transient for the main window,
// that shows the sign-in page and catches the first navigation to the callback scheme.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "backup/apple.hpp"

namespace zentoka::shell {

class App;

// `data_dir`: where the session keeps its own website data (separate from the pages', so a
// sign-in made once can be reused, and the sign-in page never shares a context with the
// pages' command bridge).
[[nodiscard]] std::unique_ptr<WebAuthSession> make_web_auth_session(App& app, std::string data_dir);
// The same, with the parent window given directly (tests).
[[nodiscard]] std::unique_ptr<WebAuthSession> make_web_auth_session(GtkWindow* parent, std::string data_dir);

}  // namespace zentoka::shell
