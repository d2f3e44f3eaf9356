// Reading dropped and pasted files for the page: which files of a URI list are read, in which
// order, with which type.

#include "shell/page_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zentoka::shell {
namespace {

namespace fs = std::filesystem;

std::string uri(const fs::path& path) {
    gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = text;
    g_free(text);
    return out;
}

class ReadUriFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("page-files-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "folder");
        // A PNG's signature and header start, under a name that says otherwise.
        const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                     0,    0,   0,   13,  'I',  'H',  'D',  'R'};
        std::ofstream(dir / "shot", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
        std::ofstream(dir / "aegis.json") << R"({"version": 1})";
        std::ofstream(dir / "notes.txt") << "notes";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ReadUriFiles, ReadsTheLocalFilesInOrderWithTheirTypes) {
    const std::vector<std::string> uris{
        uri(dir / "notes.txt"),   uri(dir / "folder"),     "https://example.com/qr.png",
        uri(dir / "missing.png"), uri(dir / "aegis.json"), uri(dir / "shot"),
    };
    const auto files = read_uri_files(uris);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "notes.txt");
    EXPECT_EQ(files[0].type, "text/plain");
    EXPECT_EQ(std::string(files[0].bytes.begin(), files[0].bytes.end()), "notes");
    EXPECT_EQ(files[1].name, "aegis.json");
    EXPECT_EQ(files[1].type, "application/json");
    // The picture is known by its bytes, whatever its name.
    EXPECT_EQ(files[2].name, "shot");
    EXPECT_EQ(files[2].type, "image/png");
}

TEST_F(ReadUriFiles, ReadsNoMoreThanAskedFor) {
    const std::vector<std::string> uris{uri(dir / "notes.txt"), uri(dir / "aegis.json"), uri(dir / "shot")};
    const auto files = read_uri_files(uris, 2);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].name, "aegis.json");
    EXPECT_TRUE(read_uri_files({}).empty());
}

}  // namespace
}  // namespace zentoka::shell
