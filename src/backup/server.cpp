/*
 * Turns a call to the backup service into one blocking HTTP exchange and reduces what happens to a
 * typed result or a ServerError. The exchange functions build a JSON body, pass it to send, then
 * map the status and, where the reply matters, parse it. send uses a fresh curl handle and a
 * Received on its own stack; the two callbacks fill that during the transfer, and it then decides
 * whether a failure means Offline or a reply with status 0. Apart from the one-time curl setup,
 * calls share no state, so the token and base revision come from the caller.
 */
#include "backup/server.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "json.hpp"
#include "text.hpp"

namespace zentoka::backup::server {

// These spellings are matched as text elsewhere: note_upload in schedule.cpp compares an upload's
// error with "signedOut", so changing one here means changing its readers too.
std::string_view code(ServerError error) {
    switch (error) {
        case ServerError::SignInRejected:
            return "signInRejected";
        case ServerError::SignedOut:
            return "signedOut";
        case ServerError::Conflict:
            return "conflict";
        case ServerError::TooLarge:
            return "tooLarge";
        case ServerError::RateLimited:
            return "rateLimited";
        case ServerError::Unavailable:
            return "unavailable";
        case ServerError::Offline:
            return "offline";
    }
    // Reached only by a value outside the enumerators. With no default label above, the compiler
    // can still warn when a new enumerator has no case.
    return "unavailable";
}

namespace {

// The three deleters let unique_ptr free curl's C objects on every return path of send. unique_ptr
// skips the deleter for null, so a failed allocation needs no special handling.
struct CurlEasy {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlList {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrl {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// What the callbacks learn about one transfer. It must outlive curl_easy_perform, because curl
// holds only its address.
struct Received {
    std::string body;
    bool too_large = false;
    // Some of a reply arrived (a header line or body bytes).
    bool replied = false;
    // The last header block that began also ended with its empty line.
    bool headers_complete = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const std::string_view line(data, size * count);
    received->replied = true;
    // Each reply (an interim 1xx one included) starts a new block with its status line.
    if (line.starts_with("HTTP/")) received->headers_complete = false;
    // curl passes header lines with their line ending, so the empty line that ends a block arrives
    // as just that ending. For a 100 reply followed by a 200, headers_complete goes true, false,
    // true; if the connection drops inside the second block it stays false.
    if (line == "\r\n" || line == "\n") received->headers_complete = true;
    return size * count;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t n = size * count;
    // Checked before appending, so body never grows past the limit. A reply of exactly
    // MAX_REPLY_BYTES still passes; one more byte ends the transfer.
    if (received->body.size() + n > MAX_REPLY_BYTES) {
        received->too_large = true;
        return 0;  // ends the transfer
    }
    received->body.append(data, n);
    received->replied = true;
    return n;
}

// Whether a failed transfer failed on the reply: something answered, but not with a whole
// HTTP reply (no status line, a malformed or truncated one). That is a reply without a usable
// status, not a missing connection. Only a silent service (the time limits) and a connection
// that never answered are the network's fault.
bool failed_on_reply(CURLcode result, const Received& received, long request_bytes) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            // A time-out counts as Offline even when part of a reply has arrived, so this case
            // must not fall through to the replied test.
            return false;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        // Also what a refused scheme gives, before anything is sent; after the request went
        // out it is a reply in no HTTP version spoken here (HTTP/0.9, or no HTTP at all).
        case CURLE_UNSUPPORTED_PROTOCOL:
            return request_bytes > 0;
        default:
            // The rest depends on whether anything came back: a refused connection leaves replied
            // false and gives Offline, while a connection reset after the status line gives true
            // and ends as status 0.
            return received.replied;
    }
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

// The statuses every exchange that carries the session token reads the same way.
ServerError token_failure(std::uint16_t status) {
    // 404 and 409 mean something only to particular exchanges, so fetch and upload test for them
    // before coming here. Status 0 from send lands in the default and becomes Unavailable.
    switch (status) {
        case 401:
            return ServerError::SignedOut;
        case 413:
            return ServerError::TooLarge;
        case 429:
            return ServerError::RateLimited;
        default:
            return ServerError::Unavailable;
    }
}

}  // namespace

// An HTTP error status is not an error here: a 404 or 500 comes back as a Response for the caller
// to judge. The unexpected side is kept for an unusable address, a missing handle, an oversized
// reply and a transfer that got no answer.
std::expected<Response, ServerError> send(const Client& client, std::string_view method,
                                          std::string_view path, std::optional<std::string_view> token,
                                          std::optional<std::string_view> body) {
    // Calls may start on several threads at once. call_once makes the later ones wait until curl's
    // global setup is finished, before any of them creates a handle.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string address = client.base + "/" + std::string(path);
    // curl uses this URL object without copying it, so it is declared before the easy handle and
    // therefore destroyed after it.
    std::unique_ptr<CURLU, CurlUrl> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(ServerError::Unavailable);
    }
    std::unique_ptr<CURL, CurlEasy> curl(curl_easy_init());
    if (!curl) return std::unexpected(ServerError::Offline);
    CURL* c = curl.get();

    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    // Only the service's own scheme; no redirects anywhere else.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, client.allow_plain_http ? "https,http" : "https");
    // A 3xx reply therefore arrives as an ordinary status and fails is_2xx, and the bearer header
    // is not sent on to another address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(client.answer_limit.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.request_timeout.count()));
    // A request that stays silent for the request time-out is given up, like an idle time-out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl counts this in whole seconds and takes 0 as no limit. The default 30000 ms gives 30;
    // 500 ms would divide to 0, so it is raised to 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(client.request_timeout.count() / 1000)));

    std::string auth;
    curl_slist* raw_headers = curl_slist_append(nullptr, "Accept: application/json");
    if (token) {
        auth = "Authorization: Bearer " + std::string(*token);
        raw_headers = curl_slist_append(raw_headers, auth.c_str());
    }
    if (body) raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
    // The list stays a raw pointer while it grows, since each append returns the head to keep.
    // Ownership starts once it is complete and lasts past the transfer, because curl reads the
    // list in place.
    std::unique_ptr<curl_slist, CurlList> headers(raw_headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        const std::string m(method);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
        // POSTFIELDS makes this a request with a body, while CUSTOMREQUEST replaces the POST verb,
        // for instance with PUT. curl does not copy the bytes, so the caller's body must stay
        // alive until send returns. The size is given explicitly because a string_view need not
        // end in a zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body ? body->data() : "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    }

    Received received;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);

    const CURLcode result = curl_easy_perform(c);
    // The bearer header held the session token.
    cleanse(auth.data(), auth.size());
    // Tested before result, because stopping in on_data also makes curl report a failure, which
    // would otherwise be classified by failed_on_reply.
    if (received.too_large) return std::unexpected(ServerError::Unavailable);
    if (result != CURLE_OK) {
        // Stays 0 when no request went out, which is how failed_on_reply tells a refused scheme
        // from an unreadable reply.
        long request_bytes = 0;
        curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_bytes);
        if (!failed_on_reply(result, received, request_bytes)) return std::unexpected(ServerError::Offline);
        // A reply without a usable status reads as status 0, which no exchange accepts.
        return Response{0, {}};
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A reply cut off inside its headers has no status to trust either.
    if (status < 0 || status > 0xFFFF || !received.headers_complete) status = 0;
    return Response{static_cast<std::uint16_t>(status), std::move(received.body)};
}

namespace sign_in {
// An absent authorization code leaves its key out instead of writing null. dump() throws on
// invalid UTF-8, hence the sanitizing; the nonce goes in as it is and must already be valid.
std::string write(const Body& body) {
    nlohmann::ordered_json out;
    out["identityToken"] = text::sanitize_utf8(body.identity_token);
    out["nonce"] = body.nonce;
    if (body.authorization_code) out["authorizationCode"] = text::sanitize_utf8(*body.authorization_code);
    return out.dump();
}
}  // namespace sign_in

// All three members must be present, but updatedAt is only checked to be a string, not a date. A
// revision written as 3.0 is refused because it is not an integer.
std::optional<Stored> read_stored(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto revision = doc->find("revision");
    auto updated = doc->find("updatedAt");
    auto envelope = doc->find("envelope");
    if (revision == doc->end() || !revision->is_number_integer() || updated == doc->end() ||
        !updated->is_string() || envelope == doc->end()) {
        return std::nullopt;
    }
    // Integers above the signed range are parsed as unsigned and would turn negative in the
    // conversion below. 9223372036854775807 is accepted, 9223372036854775808 is not.
    if (revision->is_number_unsigned() &&
        revision->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    auto parsed = crypto::envelope_from_json(*envelope);
    if (!parsed) return std::nullopt;
    return Stored{revision->get<std::int64_t>(), updated->get<std::string>(), std::move(*parsed)};
}

std::expected<Secret, ServerError> sign_in_exchange(const Client& client, const sign_in::Body& body) {
    // Kept in a named string rather than passed as a temporary, so that the identity token in it
    // can be wiped right after the send, whatever the outcome.
    std::string request = sign_in::write(body);
    auto response = send(client, "POST", "v1/session", std::nullopt, request);
    cleanse(request.data(), request.size());
    if (!response) return std::unexpected(response.error());
    if (is_2xx(response->status)) {
        auto doc = json::parse(response->body);
        Secret token;
        if (doc && doc->is_object()) {
            auto it = doc->find("token");
            if (it != doc->end() && it->is_string()) {
                // Taken by reference so that the wipe reaches the parsed document itself. The
                // token goes into the Secret first; then both the parsed text and the raw reply
                // are overwritten.
                auto& text = it->get_ref<std::string&>();
                token = Secret(std::string_view(text));
                cleanse(text.data(), text.size());
                cleanse(response->body.data(), response->body.size());
                return token;
            }
        }
        return std::unexpected(ServerError::Unavailable);
    }
    // Not token_failure: no session exists yet, so a 401 here rejects the sign-in instead of
    // ending a session.
    switch (response->status) {
        case 400:
        case 401:
            return std::unexpected(ServerError::SignInRejected);
        case 413:
            return std::unexpected(ServerError::TooLarge);
        case 429:
            return std::unexpected(ServerError::RateLimited);
        default:
            return std::unexpected(ServerError::Unavailable);
    }
}

std::expected<std::optional<Stored>, ServerError> fetch(const Client& client, std::string_view token) {
    auto response = send(client, "GET", "v1/backup", token, std::nullopt);
    if (!response) return std::unexpected(response.error());
    // Must come before the is_2xx test, or an account without a backup would be reported as
    // Unavailable.
    if (response->status == 404) return std::optional<Stored>{};
    if (!is_2xx(response->status)) return std::unexpected(token_failure(response->status));
    auto stored = read_stored(response->body);
    if (!stored) return std::unexpected(ServerError::Unavailable);
    return std::optional<Stored>(std::move(*stored));
}

// baseRevision is written even when there is none: a base of 7 gives 7, no base gives an explicit
// null.
std::string upload_body(const Envelope& envelope, std::optional<std::int64_t> base_revision) {
    nlohmann::ordered_json out;
    out["envelope"] = crypto::envelope_json(envelope);
    out["baseRevision"] =
        base_revision ? nlohmann::ordered_json(*base_revision) : nlohmann::ordered_json(nullptr);
    return out.dump();
}

std::expected<Stored, ServerError> upload(const Client& client, std::string_view token,
                                          const Envelope& envelope,
                                          std::optional<std::int64_t> base_revision) {
    // The temporary body lives until the end of this statement, which covers the whole blocking
    // send.
    auto response = send(client, "PUT", "v1/backup", token, upload_body(envelope, base_revision));
    if (!response) return std::unexpected(response.error());
    // A conflict brings no stored backup along; the caller has to fetch it before trying again
    // with a newer base revision.
    if (response->status == 409) return std::unexpected(ServerError::Conflict);
    if (!is_2xx(response->status)) return std::unexpected(token_failure(response->status));
    auto stored = read_stored(response->body);
    // The service answered with success but not with a readable backup, so this error does not
    // prove that nothing was stored.
    if (!stored) return std::unexpected(ServerError::Unavailable);
    return std::move(*stored);
}

std::expected<void, ServerError> delete_account(const Client& client, std::string_view token,
                                                std::optional<std::string_view> authorization_code) {
    // Without an authorization code an empty object is sent, so the request still has a JSON body.
    // The content of a successful reply is ignored.
    std::string body = "{}";
    if (authorization_code) {
        nlohmann::ordered_json out;
        out["authorizationCode"] = text::sanitize_utf8(*authorization_code);
        body = out.dump();
    }
    auto response = send(client, "POST", "v1/account/delete", token, body);
    if (!response) return std::unexpected(response.error());
    if (!is_2xx(response->status)) return std::unexpected(token_failure(response->status));
    return {};
}

// The result is dropped, so being offline and an already ended session look the same to the
// caller. It still blocks like any other send.
void sign_out(const Client& client, std::string_view token) {
    (void)send(client, "POST", "v1/session/sign-out", token, std::string_view("{}"));
}

}  // namespace zentoka::backup::server
