// The real AutoFill panel (GTK, 420 x 460) with published lists of 1, 2,000 and 20,000 accounts
// and one at the list file's 64 MiB cap: the CPU it takes per second at rest (the countdowns
// tick), the time from a change of the search text to the painted frame, and its memory beside
// the list file's size. Each list runs in a process of its own; the figures stand beside the
// one-account panel's. The secrets of the first rows are in the session's real Secret Service.
// Run it inside scripts/session (a display and a private keyring):
//
//   scripts/session build/bench/bench_autofill_panel
//
// CPU is the panel process's own (user + system); the X server's drawing is not counted.

#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ZentokaAutoFill/panel_window.hpp"
#include "ZentokaAutoFill/secret_reader.hpp"
#include "autofill_support.hpp"
#include "child_process.hpp"
#include "platform/keychain.hpp"

namespace {

using namespace zentoka::autofill_ext;
namespace keychain = zentoka::platform::keychain;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* GROUP = "7KQ4MV2XPD.morveltazentokamac";
constexpr int STORED = 24;  // rows with a secret: more than a screen
constexpr double IDLE_SECONDS = 10;
constexpr double IDLE_FLOOR_MS = 20;  // per second at rest, at any length

std::string account(int i) { return "bench-panel-" + std::to_string(i); }

// Writes a list of `count` entries (0: as many as fit under the cap) and answers its size.
std::size_t writeList(const fs::path& file, std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; count == 0 || i < count; ++i) {
        const std::string n = std::to_string(i);
        nlohmann::ordered_json e{
            {"id", static_cast<int>(i) < STORED ? account(static_cast<int>(i)) : "listed-" + n},
            {"issuer", "Issuer " + n},
            {"accountName", "user" + n + "@example.com"},
            {"domain", "site" + n + ".example"},
            {"algorithm", "SHA1"},
            {"digits", 6},
            {"period", 30},
            {"favorite", false}};
        std::string text = (i == 0 ? "" : ",") + e.dump();
        if (count == 0 && out.size() + text.size() + 1 > kMaximumListBytes) break;
        out += text;
    }
    out += "]";
    std::ofstream(file, std::ios::binary) << out;
    return out.size();
}

double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

void runFor(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
}

GtkWidget* findSearch(GtkWidget* w) {
    if (GTK_IS_SEARCH_ENTRY(w)) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l != nullptr && found == nullptr; l = l->next)
        found = findSearch(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
}

// The child: one panel over the list in `dir`; prints "idle-ms-per-s keystroke-ms rss-kb hwm-kb base-kb".
int child(const fs::path& dir) {
    gtk_init(nullptr, nullptr);
    const long base = statusKb("VmRSS:");
    const auto backend = keychain::secret_service();
    const BundleInfo info(nlohmann::json{{"ZentokaKeychainGroup", GROUP}, {"ZentokaAppGroup", GROUP}});
    ModelServices services{
        [&info, dir] {
            return loadEntries(info, [dir](std::string_view) { return std::optional<fs::path>(dir); });
        },
        [&info, backend](std::string_view id) { return readSecret(id, info, *backend); },
        zentoka::security_ext::DeviceAuthenticator([] { return std::make_unique<zentoka::bench::Yes>(); }),
        [] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); },
        ModelServices::backgroundOnMainLoop(),
    };
    auto now = services.now;
    auto model = AutoFillModel::make(
        {"https://site0.example/"}, std::nullopt, [](const std::string&) {}, [] {}, std::move(services));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Zentoka bench");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 460);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    auto panel = std::make_unique<PanelHostingView>(box, model, now);
    gtk_widget_show_all(window);
    runFor(3);  // unlocked, laid out, the first rows' secrets read

    const double cpu0 = cpuMs();
    runFor(IDLE_SECONDS);
    const double idle = (cpuMs() - cpu0) / IDLE_SECONDS;

    // A change of the search text, to the frame painted after it.
    GtkWidget* search = findSearch(window);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    int painted = 0;
    g_signal_connect(clock, "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer p) { ++*static_cast<int*>(p); }), &painted);
    std::vector<double> keystrokes;
    const char* queries[] = {"Issuer 1", "Issuer 12", "Issuer 1", "", "user7", ""};
    for (const char* q : queries) {
        const auto start = Clock::now();
        gtk_entry_set_text(GTK_ENTRY(search), q);
        // The panel redraws from an idle; this one runs after it, and the frame after this one
        // is the first that shows the new list.
        bool rendered = false;
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE + 1,
            [](gpointer p) -> gboolean {
                *static_cast<bool*>(p) = true;
                return G_SOURCE_REMOVE;
            },
            &rendered, nullptr);
        while (!rendered) g_main_context_iteration(nullptr, TRUE);
        const int before = painted;
        while (painted == before) g_main_context_iteration(nullptr, TRUE);
        keystrokes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        runFor(0.3);
    }
    std::ranges::sort(keystrokes);
    std::printf("%f %f %ld %ld %ld\n", idle, keystrokes[keystrokes.size() / 2], statusKb("VmRSS:"),
                statusKb("VmHWM:"), base);
    panel.reset();
    gtk_widget_destroy(window);
    model.reset();
    return 0;
}

struct Figures {
    double idle = 0, keystroke = 0;
    long rss = 0, hwm = 0, base = 0;
};

Figures measure(const char* self, const fs::path& dir) {
    Figures f;
    const auto run = zentoka::bench::run_child(self, dir.string());
    std::sscanf(run.output.c_str(), "%lf %lf %ld %ld %ld", &f.idle, &f.keystroke, &f.rss, &f.hwm, &f.base);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
    if (std::getenv("ZENTOKA_IN_SESSION") == nullptr || std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "needs a display and the private session's Secret Service: run under scripts/session\n");
        return 1;
    }
    const auto backend = keychain::secret_service();
    const std::vector<std::uint8_t> secret = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                              '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
    std::vector<keychain::Query> stored;
    for (int i = 0; i < STORED; ++i) {
        keychain::Query q;
        q.service = std::string(kSecretService);
        q.account = account(i);
        q.keychain = keychain::Keychain::Shared;
        q.access_group = GROUP;
        (void)backend->remove(q);
        if (backend->add(q, secret) != keychain::Status::Success) {
            std::fprintf(stderr, "the Secret Service refused an item\n");
            return 1;
        }
        stored.push_back(q);
    }
    const fs::path dir = fs::temp_directory_path() / ("zentoka-bench-panel-" + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf(
        "AutoFill panel, 420 x 460, at rest %.0f s; reference: the 1-account panel, and at most %.0f ms/s "
        "at rest\n",
        IDLE_SECONDS, IDLE_FLOOR_MS);
    std::printf("  %-22s %10s %14s %16s %12s %12s\n", "accounts", "list file", "idle CPU/s", "search->frame",
                "memory", "peak");
    std::printf("  (memory: resident above the started process; peak over the file's size)\n");
    Figures one;
    for (std::size_t count : {std::size_t{1}, std::size_t{2000}, std::size_t{20000}, std::size_t{0}}) {
        const std::size_t bytes = writeList(dir / kListFileName, count);
        const Figures f = measure(argv[0], dir);
        if (count == 1) one = f;
        std::size_t entries = count;
        if (count == 0) {
            std::ifstream in(dir / kListFileName);
            entries = nlohmann::json::parse(in).size();
        }
        const std::string label =
            count == 0 ? std::to_string(entries) + " (the cap)" : std::to_string(entries);
        // Memory over the process with GTK started and nothing listed yet.
        std::printf("  %-22s %7.1f MB %8.1f ms (%+.1f) %9.1f ms (%+.1f) %7.0f MB %9.0f MB", label.c_str(),
                    bytes / 1048576.0, f.idle, f.idle - one.idle, f.keystroke, f.keystroke - one.keystroke,
                    (f.rss - f.base) / 1024.0, (f.hwm - f.base) / 1024.0);
        // Beside a small file the figure is the panel's own widgets, not the list.
        if (bytes >= 1024 * 1024)
            std::printf("  (%.1fx the file)", (f.hwm - f.base) * 1024.0 / static_cast<double>(bytes));
        std::printf("\n");
        std::fflush(stdout);
    }
    for (const auto& q : stored) (void)backend->remove(q);
    fs::remove_all(dir);
    return 0;
}
