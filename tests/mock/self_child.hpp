#pragma once
// Starts this test program again as a child process, with the environment of this one plus
// `extra` ("NAME=value" entries): the run a kill test kills. The child's main looks at the
// environment to know its role.

#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zentoka::test {

inline pid_t start_self(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(self, argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace zentoka::test
