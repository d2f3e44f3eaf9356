#pragma once
// An httplib server whose requests carry their header values as the bytes that came in.
//
// cpp-httplib percent-decodes every header value while it reads it, so "p%C3%A4sswort" would
// reach a command as "pässwort" and "%2541" as "%41": a command that decodes its header itself,
// as the program's bridge lets it, would then see other text than it does under the bridge. This
// server reads each connection through a stream that keeps the bytes of the request head, and
// puts the header values back as they were sent before the request is routed.

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoka::test {

// The header fields of a request head ("GET / HTTP/1.1\r\nName: value\r\n...\r\n\r\n"), values
// as sent: spaces and tabs around a value taken off, nothing decoded.
inline std::vector<std::pair<std::string, std::string>> raw_header_fields(std::string_view head) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = head.find("\r\n");  // past the request line
    while (at != std::string_view::npos) {
        at += 2;
        const std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos || end == at) break;
        const std::string_view line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        at = end;
    }
    return out;
}

class RawHeaderServer : public httplib::Server {
private:
    // A connection's socket, read through a buffer; what the caller takes of it is kept until
    // the request's head has been parsed.
    class RecordingStream final : public httplib::Stream {
    public:
        RecordingStream(int sock, int read_timeout_ms, int write_timeout_ms)
            : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

        bool is_readable() const override { return next_ < buffer_.size() || wait(POLLIN, read_timeout_ms_); }
        bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }
        ssize_t read(char* ptr, size_t size) override {
            if (next_ == buffer_.size()) {
                if (!wait(POLLIN, read_timeout_ms_)) return -1;
                buffer_.resize(4096);
                const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
                if (n <= 0) {
                    buffer_.clear();
                    next_ = 0;
                    return n;
                }
                buffer_.resize(static_cast<std::size_t>(n));
                next_ = 0;
            }
            const std::size_t n = std::min(size, buffer_.size() - next_);
            std::copy_n(buffer_.data() + next_, n, ptr);
            if (recording_) taken_.append(buffer_.data() + next_, n);
            next_ += n;
            return static_cast<ssize_t>(n);
        }
        ssize_t write(const char* ptr, size_t size) override {
            if (!wait(POLLOUT, write_timeout_ms_)) return -1;
            return ::send(sock_, ptr, size, MSG_NOSIGNAL);
        }
        void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
        void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
        socket_t socket() const override { return sock_; }

        // Starts keeping what is read, for the next request.
        void start_recording() {
            taken_.clear();
            recording_ = true;
        }
        // The request head read so far; keeping stops (the body is not kept).
        std::string take_head() {
            recording_ = false;
            return std::move(taken_);
        }
        bool buffered() const { return next_ < buffer_.size(); }

    private:
        bool wait(short events, int timeout_ms) const {
            pollfd p{sock_, events, 0};
            int r;
            do {
                r = ::poll(&p, 1, timeout_ms);
            } while (r < 0 && errno == EINTR);
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
        void address(bool local, std::string& ip, int& port) const {
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            const int r = local ? ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len)
                                : ::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len);
            if (r != 0 || a.ss_family != AF_INET) return;
            const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            ip = text;
            port = ntohs(in->sin_port);
        }

        int sock_;
        int read_timeout_ms_;
        int write_timeout_ms_;
        std::string buffer_;
        std::size_t next_ = 0;
        bool recording_ = false;
        std::string taken_;
    };

    bool process_and_close_socket(socket_t sock) override {
        RecordingStream stream(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                               static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        bool ok = false;
        // Keep-alive as httplib's own loop: up to its count of requests, each awaited as long.
        for (std::size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
            if (!stream.buffered()) {
                pollfd p{sock, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(keep_alive_timeout_sec_ * 1000)) <= 0) break;
            }
            stream.start_recording();
            bool closed = false;
            ok = process_request(stream, count == 1, closed, [&stream](httplib::Request& req) {
                // Called once the head is read, before routing: the values as they came.
                httplib::Headers raw;
                for (auto& [name, value] : raw_header_fields(stream.take_head())) {
                    raw.emplace(std::move(name), std::move(value));
                }
                req.headers = std::move(raw);
            });
            stream.take_head();
            if (!ok || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
};

}  // namespace zentoka::test
