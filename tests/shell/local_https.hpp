#pragma once
// For the sign-in window's tests: a local HTTPS server on 127.0.0.1 with a certificate made for
// this run (for 127.0.0.1 and localhost) that nothing trusts but the sign-in contexts the test
// hands it to, finding the window, and a local port where nothing listens.

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/web_auth.hpp"

namespace zentoka::shell_test {

class LocalHttps {
public:
    // `routes` adds the server's pages before it starts.
    explicit LocalHttps(const std::function<void(httplib::Server&)>& routes) {
        static int made = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("local-https-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        std::filesystem::create_directories(dir_);
        const std::string key = (dir_ / "key.pem").string();
        const std::string cert = (dir_ / "cert.pem").string();
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=localhost"
            " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
            key + "' -out '" + cert + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        routes(*server_);
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        certificate_ = g_tls_certificate_new_from_file(cert.c_str(), nullptr);
        EXPECT_NE(certificate_, nullptr);
    }
    ~LocalHttps() {
        server_->stop();
        thread_.join();
        if (certificate_ != nullptr) g_object_unref(certificate_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    LocalHttps(const LocalHttps&) = delete;
    LocalHttps& operator=(const LocalHttps&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // The address of a path on this server, by IP address or by the name localhost.
    [[nodiscard]] std::string at(std::string_view path, std::string_view host = "127.0.0.1") const {
        return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }
    // What a sign-in context must trust to open this server's pages.
    [[nodiscard]] std::vector<shell::TrustedCertificate> trusted() const {
        return {{certificate_, "127.0.0.1"}, {certificate_, "localhost"}};
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    GTlsCertificate* certificate_ = nullptr;
};

// The sign-in window on screen, if one is.
inline GtkWindow* sign_in_window() {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        const gchar* title = gtk_window_get_title(GTK_WINDOW(l->data));
        if (title != nullptr && std::string_view(title) == "Sign in with Apple" &&
            gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            found = GTK_WINDOW(l->data);
        }
    }
    g_list_free(all);
    return found;
}

// A port of 127.0.0.1 that nothing listens on (taken, then given back).
inline int closed_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace zentoka::shell_test
