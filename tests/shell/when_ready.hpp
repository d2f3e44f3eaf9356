#pragma once
// Running a built shell until it is ready, then a test's body on the main thread.

#include <functional>

#include <gtest/gtest.h>

#include "shell/gtk_shell.hpp"

namespace zentoka::shell_test {

// Runs `program` (a Program, or a shell's App as built) and, once it is ready, `body` on the main
// thread with its GTK shell; `body` ends the run with shell.quit(). Answers the exit status, or
// -1 when the shell is not the GTK one.
template <class Built>
int run_when_ready(Built& program, const std::function<void(shell::GtkShell&, shell::App&)>& body) {
    auto* shell = dynamic_cast<shell::GtkShell*>(program.get());
    EXPECT_NE(shell, nullptr);
    if (shell == nullptr) return -1;
    return program->run([&](shell::App& app, shell::RunEvent event) {
        if (event != shell::RunEvent::Ready) return;
        shell->run_on_main([&] { body(*shell, app); });
    });
}

}  // namespace zentoka::shell_test
