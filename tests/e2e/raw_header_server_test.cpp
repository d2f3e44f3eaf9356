// The test host's HTTP layer hands the commands each header value as it was sent, as the
// program's bridge does: cpp-httplib alone would percent-decode it first.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/raw_header_server.hpp"

namespace {

using namespace std::chrono_literals;

TEST(RawHeaderServer, HeaderValuesArriveAsSent) {
    zentoka::test::RawHeaderServer server;
    server.Post("/ipc/import_file", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("x-import-password") + "|" +
                            std::to_string(req.get_header_value_count("x-import-password")) + "|" + req.body,
                        "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&] { server.listen_after_bind(); });
    // Bound already: a connection made before the listener runs waits in the backlog.

    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"the page's encoding of a non-ASCII password", "p%C3%A4sswort"},
        {"the page's encoding of a Cyrillic one", "%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C"},
        {"a literal escape, encoded once by the page", "100%2541"},
        {"bytes beyond ASCII as they came", "p\xC3\xA4sswort"},
        {"a plus sign and spaces inside", "a+b c"},
    };
    // One connection for all of them: each request on a kept-alive connection is read anew.
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(10s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = client.Post("/ipc/import_file", {{"x-import-password", c.sent}}, "body bytes",
                               "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, c.sent + "|1|body bytes");
    }
    server.stop();
    listener.join();
}

TEST(RawHeaderServer, HeadFieldsAreSplitWithoutDecoding) {
    const auto fields = zentoka::test::raw_header_fields(
        "POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1\r\nx-import-password: \t%2541 \r\nOrigin:http://a\r\n\r\n");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].first, "x-import-password");
    EXPECT_EQ(fields[1].second, "%2541");
    EXPECT_EQ(fields[2].second, "http://a");
}

}  // namespace
