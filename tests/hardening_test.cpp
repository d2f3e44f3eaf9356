// Secrets stay out of core dumps: the process protection and the dump-excluded pages that
// hold every Secret's bytes.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardening.hpp"
#include "secret.hpp"

namespace zentoka {
namespace {

// The VmFlags of the mapping of /proc/self/smaps that holds `address`; empty when none does.
std::string vm_flags_at(const void* address) {
    // Mapping bounds are compared as integers, because ordering pointers into unrelated mappings
    // has no defined meaning.
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping starts with a header such as "7f10-7f20 rw-p": two hex numbers joined by a
        // dash that comes before the first space. Attribute lines such as "Size: 4 kB" fail the
        // hex read and fall through to the flag check.
        if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(' ') > line.find('-')) {
            // The end address is exclusive; it may already be the start of the next mapping.
            inside = start <= at && at < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line.substr(8);
    }
    return {};
}

bool excluded_from_dumps(const Secret& secret) {
    const std::string flags = vm_flags_at(secret.data());
    // "dd" is the kernel's mark for a mapping left out of core dumps. The added spaces let it
    // match as a whole word even when it is the first or last flag.
    return (" " + flags + " ").find(" dd ") != std::string::npos;
}

TEST(SecretPages, EverySecretLivesInPagesLeftOutOfCoreDumps) {
    struct Case {
        const char* name;
        Secret secret;
    };
    std::vector<Case> cases;
    cases.push_back({"short key", Secret(std::string_view("0123456789"))});
    cases.push_back({"one block class", Secret(std::string(2048, 'k'))});
    cases.push_back({"own pages", Secret(std::string(10'000, 'k'))});
    cases.push_back({"taken over", Secret(std::vector<std::uint8_t>(40, 7))});
    Secret grown;
    // The count passes 255, so the cast wraps (256 is stored as 0); what matters is the buffer's
    // location after 300 appends.
    for (int i = 0; i < 300; ++i) grown.push_back(static_cast<std::uint8_t>(i));
    cases.push_back({"grown byte by byte", std::move(grown)});
    cases.push_back({"a clone", cases.front().secret.clone()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.secret.empty());
        EXPECT_TRUE(excluded_from_dumps(c.secret)) << vm_flags_at(c.secret.data());
    }
    // An ordinary allocation is not: the check tells the two apart.
    std::vector<std::uint8_t> plain(64, 1);
    EXPECT_EQ((" " + vm_flags_at(plain.data()) + " ").find(" dd "), std::string::npos);
}

struct ChildReport {
    // The starting values differ from the zeros that protection should give, so a report that was
    // never filled in cannot pass as protected.
    int dumpable = -1;
    rlim_t core_soft = 1;
    rlim_t core_hard = 1;
};

// Runs protect_process in a child (it cannot be undone) with the variable as given.
ChildReport protect_in_child(const char* allow) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (allow != nullptr) {
            ::setenv(hardening::ALLOW_DUMPS_VARIABLE.data(), allow, 1);
        } else {
            ::unsetenv(hardening::ALLOW_DUMPS_VARIABLE.data());
        }
        // Runs after the variable is set or cleared, because its value decides whether protection
        // applies.
        hardening::protect_process();
        ChildReport report;
        report.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        report.core_soft = limit.rlim_cur;
        report.core_hard = limit.rlim_max;
        // The struct crosses the pipe as raw bytes, which works because the forked child shares
        // the parent's layout. It is small enough for one atomic pipe write.
        [[maybe_unused]] const auto n = ::write(fds[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildReport report;
    // The parent has closed its write end by now, so a child that dies before reporting gives end
    // of file and a failed check instead of a hang.
    EXPECT_EQ(::read(fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return report;
}

TEST(ProcessProtection, UndumpableWithoutCoreFilesUnlessADeveloperAsks) {
    // Resource limits are inherited across fork, so these are the values the child starts from.
    rlimit before{};
    ::getrlimit(RLIMIT_CORE, &before);
    struct Case {
        const char* allow;
        bool protected_;
    };
    // The exact text "1" lifts the protection; "0" and "yes" leave it on, as does an unset
    // variable.
    for (const Case c : {Case{nullptr, true}, Case{"0", true}, Case{"yes", true}, Case{"1", false}}) {
        SCOPED_TRACE(c.allow == nullptr ? "(unset)" : c.allow);
        const ChildReport report = protect_in_child(c.allow);
        if (c.protected_) {
            EXPECT_EQ(report.dumpable, 0);
            EXPECT_EQ(report.core_soft, 0u);
            EXPECT_EQ(report.core_hard, 0u);
        } else {
            EXPECT_EQ(report.dumpable, 1);
            EXPECT_EQ(report.core_soft, before.rlim_cur);
            EXPECT_EQ(report.core_hard, before.rlim_max);
        }
    }
}

}  // namespace
}  // namespace zentoka
