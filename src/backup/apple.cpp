#include "backup/apple.hpp"

#include <openssl/evp.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "backup/crypto.hpp"
#include "text.hpp"

namespace zentoka::backup {

std::string_view text(AppleError error) {
    switch (error) {
        case AppleError::Cancelled:
            return "appleCancelled";
        case AppleError::Unavailable:
            return "appleUnavailable";
        case AppleError::Failed:
            return "appleFailed";
    }
    return "appleFailed";
}

namespace apple {
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a space, "%XX" a byte, any other "%" stays; then UTF-8 with U+FFFD.
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return text::sanitize_utf8(out);
}

}  // namespace

std::string encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::string sha256_hex(std::string_view text) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return hex(std::span<const std::uint8_t>(digest, size));
}

std::string authorization_address(std::string_view redirect_uri, std::string_view state,
                                  std::string_view hashed_nonce) {
    return std::string(APPLE_AUTHORIZE) + "?client_id=" + encode(APPLE_CLIENT_ID) +
           "&redirect_uri=" + encode(redirect_uri) +
           "&response_type=code%20id_token&response_mode=form_post&state=" + encode(state) +
           "&nonce=" + encode(hashed_nonce);
}

std::expected<AppleCredential, AppleError> read_outcome(const std::optional<std::string>& callback,
                                                        std::optional<int> error,
                                                        std::string_view expected_state) {
    if (!callback) {
        if (error && *error == WebAuthSession::CANCELLED_LOGIN) return std::unexpected(AppleError::Cancelled);
        return std::unexpected(AppleError::Failed);
    }
    const std::string prefix = std::string(APPLE_CALLBACK_SCHEME) + "://";
    const std::string& address = *callback;
    if (address.size() < prefix.size() || address.compare(0, prefix.size(), prefix) != 0) {
        return std::unexpected(AppleError::Failed);
    }
    std::map<std::string, std::string, std::less<>> params;
    const auto question = address.find('?', prefix.size());
    if (question != std::string::npos) {
        std::string_view query = std::string_view(address).substr(question + 1);
        while (true) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            const auto eq = pair.find('=');
            const std::string name(pair.substr(0, eq));
            params[name] = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    auto state = params.find("state");
    if (state == params.end() || state->second != expected_state) return std::unexpected(AppleError::Failed);
    if (auto e = params.find("error"); e != params.end()) {
        return std::unexpected(e->second == "user_cancelled_authorize" ? AppleError::Cancelled
                                                                       : AppleError::Failed);
    }
    auto token = params.find("id_token");
    if (token == params.end() || token->second.empty()) return std::unexpected(AppleError::Failed);
    AppleCredential credential{token->second, std::nullopt};
    if (auto code = params.find("code"); code != params.end() && !code->second.empty()) {
        credential.authorization_code = code->second;
    }
    return credential;
}

namespace {

// The running session, kept for the main thread until it has answered or the next sign-in
// replaces it. Never destroyed at exit: by then the toolkit it holds may be gone. The mutex
// only matters to hosts whose "main thread" is more than one thread (test doubles).
struct SessionSlot {
    std::mutex mutex;
    std::unique_ptr<WebAuthSession> session;
    // Which sign-in the session belongs to (an address could be reused by the next one).
    std::uint64_t number = 0;
};

SessionSlot& slot() {
    static auto* one = new SessionSlot();
    return *one;
}

// Puts `next` in the slot and destroys what was there (outside the mutex: a session's
// destructor may answer its waiter). Answers the new sign-in's number.
std::uint64_t replace_session(std::unique_ptr<WebAuthSession> next) {
    std::unique_ptr<WebAuthSession> old;
    std::uint64_t number = 0;
    {
        std::lock_guard hold(slot().mutex);
        old = std::exchange(slot().session, std::move(next));
        number = ++slot().number;
    }
    return number;
}

// Destroys the session in the slot if it still belongs to sign-in `number`.
void release_session(std::uint64_t number) {
    std::unique_ptr<WebAuthSession> old;
    {
        std::lock_guard hold(slot().mutex);
        if (slot().number == number) old = std::move(slot().session);
    }
}

}  // namespace

std::expected<AppleCredential, AppleError> sign_in(Host& host, WebAuthFactory make,
                                                   const std::string& address,
                                                   const std::string& expected_state) {
    using Outcome = std::expected<AppleCredential, AppleError>;
    // The one-shot channel: the first outcome wins, later ones are dropped.
    struct Channel {
        std::promise<Outcome> promise;
        std::once_flag sent;
        void send(Outcome outcome) {
            std::call_once(sent, [&] { promise.set_value(std::move(outcome)); });
        }
    };
    auto channel = std::make_shared<Channel>();
    auto answer = channel->promise.get_future();

    host.run_on_main([channel, make = std::move(make), &host, address, expected_state] {
        // A session still open from before ends here, as cancelled, on this thread.
        replace_session(nullptr);
        std::unique_ptr<WebAuthSession> session = make ? make() : nullptr;
        if (!session || !session->available()) {
            channel->send(std::unexpected(AppleError::Unavailable));
            return;
        }
        WebAuthSession* raw = session.get();
        const std::uint64_t number = replace_session(std::move(session));
        const bool started = raw->start(address, std::string(APPLE_CALLBACK_SCHEME),
                                        [channel, expected_state, number, &host](
                                            std::optional<std::string> callback, std::optional<int> error) {
                                            channel->send(read_outcome(callback, error, expected_state));
                                            // Released once the session's own signal handler has returned,
                                            // still on the main thread; a later sign-in may have replaced it
                                            // already.
                                            host.run_on_main([number] { release_session(number); });
                                        });
        if (!started) {
            release_session(number);
            channel->send(std::unexpected(AppleError::Failed));
        }
    });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // The main thread dropped the work (the event loop ended): no answer will come.
        return std::unexpected(AppleError::Failed);
    }
}

}  // namespace apple

std::expected<std::pair<AppleCredential, std::string>, std::string> apple_sign_in(
    Host& host, WebAuthFactory make, std::string_view service_base) {
    auto nonce_bytes = crypto::random_bytes(32);
    if (!nonce_bytes) return std::unexpected(std::string(text(nonce_bytes.error())));
    const std::string raw_nonce = apple::hex(*nonce_bytes);
    auto state_bytes = crypto::random_bytes(16);
    if (!state_bytes) return std::unexpected(std::string(text(AppleError::Failed)));
    const std::string state = apple::hex(*state_bytes);
    const std::string redirect = std::string(service_base) + "/v1/apple/return";
    const std::string address = apple::authorization_address(redirect, state, apple::sha256_hex(raw_nonce));
    auto credential = apple::sign_in(host, std::move(make), address, state);
    if (!credential) return std::unexpected(std::string(text(credential.error())));
    return std::pair<AppleCredential, std::string>{std::move(*credential), raw_nonce};
}

}  // namespace zentoka::backup
