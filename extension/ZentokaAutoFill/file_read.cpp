#include "file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zentoka::autofill_ext {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                           Links links) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer; the type is
    // checked on the open descriptor, so nothing can swap the file in between.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    const Descriptor d{::open(file.c_str(), flags)};
    if (d.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(d.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxBytes) return std::nullopt;

    std::string content;
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (true) {
        // One byte past the limit tells a file that grew while being read.
        if (done == content.size()) {
            if (content.size() > maxBytes) return std::nullopt;
            content.resize(std::min(maxBytes + 1, content.size() + 16 * 1024));
        }
        const ssize_t n = ::read(d.fd, content.data() + done, content.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done > maxBytes) return std::nullopt;
    content.resize(done);
    return content;
}

}  // namespace zentoka::autofill_ext
