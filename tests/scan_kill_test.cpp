// A screen scan killed (SIGKILL) at any moment leaves no capture of the screen behind: not in
// the runtime directory, not in the temporary directory, not even an empty folder.
//
// The scanning run is a child process (this program again, started with ZENTOKA_SCAN_ROLE)
// that scans the X display with the real capture tool, over and over, until it is killed; the
// test kills it while the tool runs, just after the tool has written its capture, or kills the
// tool itself first. The child's runtime and temporary directories are the test's own.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mock/self_child.hpp"
#include "qr.hpp"

namespace zentoka {
namespace {

namespace fs = std::filesystem;

int run_child() {
    for (;;) (void)qr::capture_screens(qr::capture_root(), ZENTOKA_CAPTURE_TOOL);
}

fs::path private_dir(const char* what) {
    std::string pattern =
        (fs::temp_directory_path() / (std::string("scan-kill-") + what + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

// The processes `pid` started and has not yet waited for.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child = 0; in >> child;) out.push_back(child);
    return out;
}

bool has_child(pid_t parent, pid_t child) {
    for (pid_t c : children_of(parent)) {
        if (c == child) return true;
    }
    return false;
}

// Waits until the scanner runs a capture tool, and answers that tool's process id.
pid_t next_tool(pid_t scanner, pid_t after = 0) {
    for (;;) {
        for (pid_t c : children_of(scanner)) {
            if (c != after) return c;
        }
        int status = 0;
        if (::waitpid(scanner, &status, WNOHANG) == scanner) return -1;
        std::this_thread::yield();
    }
}

class ScanKill : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
        ::chmod(runtime.c_str(), 0700);
        // Tools whose scanner was killed end up ours, so each one is waited for.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(runtime, ec);
        fs::remove_all(temp, ec);
    }

    pid_t start_scanner() {
        return test::start_self(
            {"ZENTOKA_SCAN_ROLE=scan", "XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + temp.string()});
    }

    // Everything left under the two directories whose name is ours.
    std::vector<std::string> left_behind() {
        std::vector<std::string> out;
        for (const auto& dir : {runtime, temp}) {
            for (const auto& entry : fs::recursive_directory_iterator(dir)) {
                if (entry.path().filename().string().starts_with("zentoka")) out.push_back(entry.path());
            }
        }
        return out;
    }

    fs::path runtime = private_dir("runtime");
    fs::path temp = private_dir("tmp");
};

TEST_F(ScanKill, KilledAtAnyMomentOfAScanLeavesNoCaptureBehind) {
    enum Moment { WhileTheToolRuns, OnceTheToolHasWritten, AfterTheToolWasKilled };
    constexpr int RUNS = 30;
    std::size_t files_left = 0;
    for (int run = 0; run < RUNS; ++run) {
        const auto moment = static_cast<Moment>(run % 3);
        SCOPED_TRACE("run " + std::to_string(run) + ", moment " + std::to_string(moment));
        const pid_t scanner = start_scanner();
        ASSERT_GT(scanner, 0);
        std::vector<pid_t> tools;
        pid_t tool = next_tool(scanner);
        ASSERT_GT(tool, 0) << "the scanner ended by itself";
        tools.push_back(tool);
        if (moment == OnceTheToolHasWritten) {
            // The tool is gone from the scanner's children once it was waited for: the capture
            // is being read.
            while (has_child(scanner, tool)) std::this_thread::yield();
        } else if (moment == AfterTheToolWasKilled) {
            ASSERT_EQ(::kill(tool, SIGKILL), 0);
            tool = next_tool(scanner, tool);
            ASSERT_GT(tool, 0) << "the scanner ended by itself";
            tools.push_back(tool);
        }
        ASSERT_EQ(::kill(scanner, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(scanner, &status, 0), scanner);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the scanner ended by itself";
        // Its tools die with it; as their reaper, wait for the last of them.
        while (::waitpid(-1, &status, 0) > 0) {
        }

        const auto left = left_behind();
        for (const auto& name : left) ADD_FAILURE() << "left behind: " << name;
        files_left += left.size();
        std::error_code ec;
        for (const auto& name : left) fs::remove_all(name, ec);
    }
    std::printf("kill -9 x %d during screen scans: files left: %zu\n", RUNS, files_left);
}

}  // namespace
}  // namespace zentoka

int main(int argc, char** argv) {
    if (std::getenv("ZENTOKA_SCAN_ROLE") != nullptr) return zentoka::run_child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
