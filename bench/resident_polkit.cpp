// The stand-in polkit authority that bench/resident's lock cycles unlock against: a private bus
// takes the system bus's place for the program (DBUS_SYSTEM_BUS_ADDRESS), and the authority on it
// grants every unlock, either at once or once the program's own password dialog is answered.
//
//   bench_resident_polkit granted|dialog
//
// Prints the bus's address on its first line, then "granted N" each time the number of checks it
// has granted grows; ends (taking its bus with it) when its standard input closes.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "mock/polkit_authority.hpp"

int main(int argc, char** argv) {
    using namespace zentoka::test;
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode != "granted" && mode != "dialog") {
        std::fprintf(stderr, "usage: %s granted|dialog\n", argv[0]);
        return 2;
    }
    // "dialog": no agent serves the session, so the program's fallback agent asks in its dialog;
    // whatever is typed there passes, as a right password would.
    g_script = mode == "granted" ? Script::Authorized : Script::AgentAnswers;
    PolkitBus bus;
    bus.up(true);
    if (!PolkitBus::available()) {
        std::fprintf(stderr, "no private bus (is dbus-daemon installed?)\n");
        bus.down();
        return 1;
    }
    std::printf("%s\n", bus.address().c_str());
    std::fflush(stdout);
    int reported = 0;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The granted count is looked at every 20 ms; a bench reading it needs no more.
        if (::poll(&input, 1, 20) > 0) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
        if (const int granted = g_granted; granted != reported) {
            reported = granted;
            std::printf("granted %d\n", granted);
            std::fflush(stdout);
        }
    }
    bus.down();
    return 0;
}
