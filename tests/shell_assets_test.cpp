// The page scheme's asset look-up, brotli decoding and content types.

#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentoka::shell::assets {
namespace {

// The variable size goes in as the room in the buffer and comes back as the number of bytes
// written. The final resize cuts off the unused tail; without it the stream would carry trailing
// bytes, which decompress must refuse.
std::vector<std::uint8_t> compress(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// The expected values are addresses of table elements, so find has to return a pointer into the
// table it was given; a copy with equal contents would fail. Both entries share the same bytes,
// which leaves the address as the thing that tells them apart.
TEST(ShellAssets, FindMapsTheRootToTheDocumentAndNothingElse) {
    const std::vector<std::uint8_t> bytes{1};
    const Asset table[] = {{"/index.html", bytes}, {"/assets/index-Dqv9FJgz.js", bytes}};
    struct Case {
        const char* path;
        const Asset* expected;
    };
    // An empty path counts as "/". Other paths must equal a key as written: no case folding, no
    // added leading slash and no resolving of "..", so "/assets/../index.html" finds nothing
    // although it would resolve to entry 0.
    const Case cases[] = {
        {"/", &table[0]},           {"", &table[0]},
        {"/index.html", &table[0]}, {"/assets/index-Dqv9FJgz.js", &table[1]},
        {"/INDEX.html", nullptr},   {"index.html", nullptr},
        {"/assets/", nullptr},      {"/assets/../index.html", nullptr},
        {"/missing.css", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(find(table, c.path), c.expected);
    }
}

TEST(ShellAssets, DecompressRoundTripsAndRefusesDamagedStreams) {
    std::string text(300000, '\0');
    // Since 251 is prime and does not divide 7919, 251 steps run through the values 0 to 250. The
    // text therefore holds zero bytes and bytes above 127, which a round trip through C strings
    // would lose.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 7919) % 251);
    const auto packed = compress(text);
    ASSERT_EQ(decompress(packed), text);
    // Even an empty text compresses to a stream of some bytes. That is why this gives "" while an
    // input of no bytes at all is Corrupt below.
    EXPECT_EQ(decompress(compress("")), "");

    auto truncated = packed;
    truncated.resize(packed.size() / 2);
    EXPECT_EQ(decompress(truncated), std::unexpected(Error::Corrupt));
    // The stream itself is whole here, with one byte after it. Reaching the end of the stream is
    // not enough: the input must be used up as well.
    auto trailing = packed;
    trailing.push_back(0);
    EXPECT_EQ(decompress(trailing), std::unexpected(Error::Corrupt));
    EXPECT_EQ(decompress({}), std::unexpected(Error::Corrupt));
    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(decompress(garbage), std::unexpected(Error::Corrupt));
}

TEST(ShellAssets, ContentTypeByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The extension is compared without regard to case, as LOGO.PNG shows, and is looked for in
    // the last path segment, so the dot in "/assets.d/noextension" does not count. What is unknown
    // falls back to application/octet-stream.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-Dqv9FJgz.js", "text/javascript; charset=utf-8"},
        {"/assets/index-C-qY84n6.css", "text/css; charset=utf-8"},
        {"/assets/mark-DDWlwXdB.png", "image/png"},
        {"/assets/LOGO.PNG", "image/png"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/icon.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/assets.d/noextension", "application/octet-stream"},
        {"/file.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type(c.path), c.type);
    }
}

TEST(ShellAssets, OnlyDocumentsAreDocuments) {
    EXPECT_TRUE(is_document("/index.html"));
    EXPECT_TRUE(is_document("/"));
    EXPECT_FALSE(is_document("/assets/index-Dqv9FJgz.js"));
    EXPECT_FALSE(is_document("/assets/mark-DDWlwXdB.png"));
    // A path that merely ends in the letters is no document; the dot matters.
    EXPECT_FALSE(is_document("/html"));
}

}  // namespace
}  // namespace zentoka::shell::assets
