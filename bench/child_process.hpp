#pragma once
// Benches that measure one case per process (its own peak memory, nothing cached from the case
// before): this program started again as `self --child ARGUMENT`, its output and its usage.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zentoka::bench {

struct ChildRun {
    std::string output;
    rusage usage{};
};

inline ChildRun run_child(const char* self, const std::string& argument) {
    ChildRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(self, self, "--child", argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    wait4(pid, &status, 0, &run.usage);
    return run;
}

}  // namespace zentoka::bench
