#pragma once
// The web sign-in session on this desktop: a WebKitGTK window, transient for the main window,
// that shows the sign-in page and catches the first navigation to the callback scheme. Its
// header always says which host the page comes from and whether the connection is secure; it
// opens nothing but HTTPS pages, never goes full screen, takes no dropped files and shows no
// script dialogs.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/apple.hpp"

namespace zentoka::shell {

class App;

// A certificate the session's web context accepts for one host although no authority vouches
// for it (tests with a local HTTPS server; the program trusts only the system's authorities).
struct TrustedCertificate {
    GTlsCertificate* certificate = nullptr;  // held by the caller while sessions are made
    std::string host;
};

// `data_dir`: where the session keeps its own website data, cookies included (separate from the
// pages', so a sign-in made once can be reused, and the sign-in page never shares a context with
// the pages' command bridge); made with mode 0700.
[[nodiscard]] std::unique_ptr<WebAuthSession> make_web_auth_session(
    App& app, std::string data_dir, std::vector<TrustedCertificate> trusted = {});
// The same, with the parent window given directly (tests).
[[nodiscard]] std::unique_ptr<WebAuthSession> make_web_auth_session(
    GtkWindow* parent, std::string data_dir, std::vector<TrustedCertificate> trusted = {});

// Ends every open sign-in (answered as cancelled) and releases its window and web context, so
// the engine's processes of the sign-in end with the program. Main thread; called when the
// event loop has ended.
void end_web_auth_sessions();

}  // namespace zentoka::shell
