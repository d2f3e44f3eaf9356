/*
 * Checks what the backup client sends and which ServerError, if any, it makes of each answer, down
 * to replies that are not valid HTTP. Most tests drive the client against a mock service that
 * either plays a scripted answer or keeps sessions and backups itself. The transport tests need
 * conditions the mock does not give, so they use a port with no listener, a malformed address and
 * a small raw TCP server that sends fixed bytes. Results are checked for success before their
 * value or error is read.
 */
#include "backup/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "mock/backup_service.hpp"

namespace zentoka::backup {
namespace {

using namespace std::chrono_literals;

// Fixed field values make two calls give equal envelopes, so a test can compare what came back
// with a fresh sample. The sealed bytes are filler: nothing here decrypts them.
Envelope sample_envelope() {
    Envelope e;
    e.format = "zentoka-backup";
    e.version = 1;
    e.kdf = {"PBKDF2-HMAC-SHA256", 600'000, Bytes(16, 7)};
    e.cipher = "AES-256-GCM";
    e.sealed = Bytes(40, 1);
    return e;
}

// The answer body for a stored backup. The default revision 3 is what the tests look for after a
// fetch, and the unknown member "extra" makes them also show that unknown members are tolerated.
std::string stored_text(std::int64_t revision = 3) {
    return "{\"revision\":" + std::to_string(revision) +
           ",\"updatedAt\":\"2026-02-03T04:05:06Z\",\"envelope\":" +
           crypto::write_envelope(sample_envelope()) + ",\"extra\":1}";
}

// The service is declared before the client because the client is built from its address. Each
// test gets a new pair, so scripted answers and recorded requests do not carry over.
class BackupServer : public ::testing::Test {
protected:
    mock::BackupService service;
    server::Client client{service.base(), true, 2'000ms, 3'000ms};
};

// Which error, if any, each exchange makes of a scripted answer.
TEST_F(BackupServer, StatusMappingTable) {
    // The path also selects the call to make: a suffix such as "#GET" tells fetch from upload,
    // which share one address, and is cut off before the answer is scripted.
    struct Case {
        std::string name;
        std::string path;
        int status;
        std::string body;
        std::optional<ServerError> error;  // nullopt: success
    };
    // The same status can mean different things per exchange: 401 is SignInRejected at sign-in but
    // SignedOut elsewhere, and 404 is a success for fetch but Unavailable for upload and delete.
    // The rows with 201, 204 and 299 succeed, while 300 fails even with a readable body.
    const Case cases[] = {
        {"sign-in 401", "v1/session", 401, "{}", ServerError::SignInRejected},
        {"sign-in 400", "v1/session", 400, "{}", ServerError::SignInRejected},
        {"sign-in 413", "v1/session", 413, "{}", ServerError::TooLarge},
        {"sign-in 429", "v1/session", 429, "{}", ServerError::RateLimited},
        {"sign-in 500", "v1/session", 500, "{}", ServerError::Unavailable},
        {"sign-in without token", "v1/session", 200, "{\"other\":1}", ServerError::Unavailable},
        {"sign-in token of wrong type", "v1/session", 200, "{\"token\":5}", ServerError::Unavailable},
        {"sign-in 201", "v1/session", 201, "{\"token\":\"t\",\"x\":[]}", std::nullopt},
        {"fetch 401", "v1/backup#GET", 401, "{}", ServerError::SignedOut},
        {"fetch 404 means none", "v1/backup#GET", 404, "{}", std::nullopt},
        {"fetch 200", "v1/backup#GET", 200, stored_text(), std::nullopt},
        {"fetch 200 without revision", "v1/backup#GET", 200,
         "{\"updatedAt\":\"x\",\"envelope\":" + crypto::write_envelope(sample_envelope()) + "}",
         ServerError::Unavailable},
        {"fetch 200 without envelope", "v1/backup#GET", 200, "{\"revision\":1,\"updatedAt\":\"x\"}",
         ServerError::Unavailable},
        {"fetch 200 not json", "v1/backup#GET", 200, "<html>", ServerError::Unavailable},
        {"fetch 300", "v1/backup#GET", 300, stored_text(), ServerError::Unavailable},
        {"fetch 429", "v1/backup#GET", 429, "{}", ServerError::RateLimited},
        {"upload 409", "v1/backup#PUT", 409, "{}", ServerError::Conflict},
        {"upload 404", "v1/backup#PUT", 404, "{}", ServerError::Unavailable},
        {"upload 401", "v1/backup#PUT", 401, "{}", ServerError::SignedOut},
        {"upload 413", "v1/backup#PUT", 413, "{}", ServerError::TooLarge},
        {"upload 299", "v1/backup#PUT", 299, stored_text(), std::nullopt},
        {"upload 200 unreadable", "v1/backup#PUT", 200, "{\"revision\":\"1\"}", ServerError::Unavailable},
        {"delete 204", "v1/account/delete", 204, "", std::nullopt},
        {"delete 404", "v1/account/delete", 404, "{}", ServerError::Unavailable},
        {"delete 401", "v1/account/delete", 401, "{}", ServerError::SignedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "v1/backup#GET" the mark is at index 9, which leaves "v1/backup". Without a mark,
        // find gives npos and substr keeps the whole path.
        const std::string path = c.path.substr(0, c.path.find('#'));
        service.script(path, c.status, c.body);
        // Stays empty when the exchange succeeds, so one comparison at the end covers both
        // expected errors and expected successes.
        std::optional<ServerError> error;
        if (c.path == "v1/session") {
            auto r = server::sign_in_exchange(client, {"identity", std::string(64, 'a'), std::nullopt});
            if (!r) error = r.error();
        } else if (c.path == "v1/backup#GET") {
            auto r = server::fetch(client, "token");
            if (!r) error = r.error();
            // Fetch has two layers: the outer result tells whether the exchange worked, the inner
            // optional whether a backup exists. A 404 fills the first and leaves the second empty.
            if (r && c.status == 404) {
                EXPECT_FALSE(r->has_value());
            }
            if (r && c.status == 200) {
                EXPECT_EQ((*r)->revision, 3);
            }
        } else if (c.path == "v1/backup#PUT") {
            // The base revision 2 has no bearing on the outcome here, because the scripted status
            // decides it.
            auto r = server::upload(client, "token", sample_envelope(), 2);
            if (!r) error = r.error();
        } else {
            auto r = server::delete_account(client, "token", std::nullopt);
            if (!r) error = r.error();
        }
        EXPECT_EQ(error, c.error);
    }
}

// The steps depend on each other: the token from sign-in serves each later call, and the revision
// from the first upload is the base for both the stale and the accepted one.
TEST_F(BackupServer, SessionUploadConflictAndDeletionAgainstTheService) {
    auto token = server::sign_in_exchange(client, {"apple-user", std::string(64, 'b'), "code"});
    ASSERT_TRUE(token);
    const std::string t(token->view());

    auto none = server::fetch(client, t);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // No base revision means that the caller knows of no stored backup, which holds here as the
    // fetch before it found none.
    auto first = server::upload(client, t, sample_envelope(), std::nullopt);
    ASSERT_TRUE(first);
    auto fetched = server::fetch(client, t);
    ASSERT_TRUE(fetched && fetched->has_value());
    EXPECT_EQ((*fetched)->revision, first->revision);
    EXPECT_EQ((*fetched)->envelope.sealed, sample_envelope().sealed);

    // An upload based on an older revision is a conflict; based on the current one it lands.
    auto stale = server::upload(client, t, sample_envelope(), first->revision - 1);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), ServerError::Conflict);
    auto second = server::upload(client, t, sample_envelope(), first->revision);
    ASSERT_TRUE(second);
    // Only growth is required, so the test does not depend on the step between revisions.
    EXPECT_GT(second->revision, first->revision);

    ASSERT_TRUE(server::delete_account(client, t, std::nullopt));
    // Deleting the account also ends its session: the old token gives SignedOut, not an empty
    // backup.
    auto after = server::fetch(client, t);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), ServerError::SignedOut);
}

// The results are dropped because only the recorded requests matter. The order of the calls fixes
// the indexes used below, so a call added in between shifts them.
TEST_F(BackupServer, RequestBodiesAndHeaders) {
    (void)server::sign_in_exchange(client, {"id-token", std::string(64, 'c'), std::nullopt});
    (void)server::upload(client, "tok", sample_envelope(), std::nullopt);
    (void)server::delete_account(client, "tok", std::nullopt);
    (void)server::delete_account(client, "tok", std::string_view("the-code"));
    server::sign_out(client, "tok");
    (void)server::fetch(client, "tok");

    const auto seen = service.requests();
    // The exact count also shows that no call sent a second request, for example a retry.
    ASSERT_EQ(seen.size(), 6U);
    // A missing authorization code is left out of the body altogether, whereas a missing base
    // revision is written as null in the upload below.
    EXPECT_EQ(seen[0].body, "{\"identityToken\":\"id-token\",\"nonce\":\"" + std::string(64, 'c') + "\"}");
    EXPECT_EQ(seen[0].authorization, "");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].authorization, "Bearer tok");
    EXPECT_EQ(seen[1].body,
              "{\"envelope\":" + crypto::write_envelope(sample_envelope()) + ",\"baseRevision\":null}");
    EXPECT_EQ(seen[2].body, "{}");
    EXPECT_EQ(seen[3].body, "{\"authorizationCode\":\"the-code\"}");
    EXPECT_EQ(seen[4].path, "v1/session/sign-out");
    EXPECT_EQ(seen[4].body, "{}");
    EXPECT_EQ(seen[5].method, "GET");
    EXPECT_EQ(seen[5].body, "");
    EXPECT_EQ(seen[5].content_type, "");
}

// Searching backwards from position 0 can match only at the very start, so a result of 0 means
// that the body begins with this text.
TEST_F(BackupServer, EnvelopeKeysGoInWriterOrder) {
    EXPECT_EQ(server::upload_body(sample_envelope(), 7)
                  .rfind("{\"envelope\":{\"format\":\"zentoka-backup\","
                         "\"version\":1,\"kdf\":{\"name\":",
                         0),
              0U);
    // The closing brace in the pattern pins the revision as the last member, written as a bare
    // number.
    EXPECT_NE(server::upload_body(sample_envelope(), 7).find(",\"baseRevision\":7}"), std::string::npos);
}

TEST_F(BackupServer, LateAnswerIsOfflineAndChangesNothing) {
    // The answer is a valid backup, so only its delay can fail the fetch: 4 seconds is beyond both
    // of the client's limits, 2 and 3 seconds.
    service.script("v1/backup", 200, stored_text(), 4'000ms);
    auto r = server::fetch(client, "token");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ServerError::Offline);
}

TEST(BackupServerTransport, NoServiceIsOfflineAndABadAddressIsUnavailable) {
    // A port nobody listens on: bind one, then let it go.
    std::string base;
    {
        mock::BackupService gone;
        base = gone.base();
    }
    server::Client closed{base, true, 1'000ms, 2'000ms};
    auto r = server::fetch(closed, "token");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ServerError::Offline);

    // The bracket of the IPv6 host is never closed, so the address cannot be parsed. That is
    // reported as Unavailable, unlike the refused connection above.
    server::Client broken{"http://[::1", true, 1'000ms, 2'000ms};
    auto b = server::fetch(broken, "token");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), ServerError::Unavailable);

    // The program's own client never speaks plain HTTP.
    server::Client https_only{base, false, 1'000ms, 2'000ms};
    auto p = server::fetch(https_only, "token");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), ServerError::Offline);
}

// A TCP service on 127.0.0.1 that answers each connection with fixed bytes (whatever was
// asked), then closes it: replies no HTTP service would give.
class RawService {
public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. The thread starts last, when the reply and the listening socket are ready.
    explicit RawService(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawService() {
        // Wakes the blocked accept.
        ::shutdown(listener_, SHUT_RDWR);
        // The join must come before the close: until serve has returned it may still use the
        // descriptor, whose number could be reused once closed.
        thread_.join();
        ::close(listener_);
    }
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Serves one connection at a time until accept fails, which is how the destructor ends it.
    void serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            // The request's head (the fetch sends no body), then the reply and the end.
            std::string request;
            char buffer[4096];
            // The head may arrive in several pieces. It is read up to its blank line because
            // closing a socket with unread input can reset the connection and lose the reply.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            (void)::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A reply that is not a whole HTTP reply has no usable status: the service is "unavailable",
// not this machine "offline". Only a connection that brought no answer at all is offline.
TEST(BackupServerTransport, GarbageRepliesAreUnavailable) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<ServerError> error;  // nullopt: a stored backup
    };
    const std::string stored = stored_text();
    // The first row is a control: it shows that a well-formed reply gets through this server, so
    // the failures below come from the bytes. The 404 cut short matters most, since taken at face
    // value it would mean that no backup exists.
    const Case cases[] = {
        {"a whole reply",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(stored.size()) + "\r\n\r\n" + stored,
         std::nullopt},
        {"not HTTP", "garbage, not HTTP\r\n\r\n", ServerError::Unavailable},
        {"HTTP/0.9: a body without a status line", stored, ServerError::Unavailable},
        {"malformed status line", "HTTP/1.1 abc OK\r\n\r\n", ServerError::Unavailable},
        {"cut inside the headers", "HTTP/1.1 404 Not Found\r\nContent-Le", ServerError::Unavailable},
        {"cut inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n" + stored.substr(0, 20),
         ServerError::Unavailable},
        {"a 404 cut inside its body", "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n{",
         ServerError::Unavailable},
        {"closed without a byte", "", ServerError::Offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server and port, and its destructor joins the thread before the
        // next case starts.
        RawService raw(c.reply);
        auto r = server::fetch(server::Client{raw.base(), true, 2'000ms, 3'000ms}, "token");
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r && r->has_value());
            EXPECT_EQ((*r)->revision, 3);
        }
    }
}

// The texts are spelled out so that renaming an enumerator cannot silently change its code.
TEST(BackupServerCodes, Texts) {
    EXPECT_EQ(server::code(ServerError::SignInRejected), "signInRejected");
    EXPECT_EQ(server::code(ServerError::Offline), "offline");
    EXPECT_EQ(server::code(ServerError::RateLimited), "rateLimited");
}

}  // namespace
}  // namespace zentoka::backup
