// The keys the pages name, pressed as a user presses them: xdotool types every shortcut that a
// key cap or tooltip of the real pages shows, spelled as the page shows it, into the real
// windows, and the test watches that it does what the page says. Every screen on the way is
// searched for a Mac key symbol and kept as a picture under artifacts/ (light and dark, at
// the three window sizes for the screens that show keys).
//
// On a display of its own: the keys go to the window that has the focus, and no other test's
// window may take it midway.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/scan.hpp"
#include "program_support.hpp"
#include "quick.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::evaluate;
using zentoka::shell_test::save_snapshot;
using zentoka::shell_test::wait_until;

// The X key names of a shortcut as the page shows it ("Ctrl+Shift+N" -> "ctrl+shift+n").
std::string x_keys(const std::string& shown) {
    // The split walks from one joining "+" to the next. For "Ctrl+," the first pass takes "Ctrl"
    // and moves on to 5, the second finds no further "+", takes "," and ends: "ctrl+comma". For
    // "Ctrl++" the second pass finds a "+" at its own start, looks on from 6, finds none and takes
    // "+" as a name: "ctrl+plus".
    std::vector<std::string> names;
    std::size_t from = 0;
    // The bound includes the size itself, so an empty text still gives one empty name and an empty
    // result, and a text that ends in a joining "+" gives an empty last name.
    while (from <= shown.size()) {
        std::size_t plus = shown.find('+', from);
        // A "+" right after another names the plus key itself.
        if (plus == from && from < shown.size()) plus = shown.find('+', from + 1);
        names.push_back(shown.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    std::string keys;
    // xdotool wants X key names, so the words and signs that differ are mapped. A single letter is
    // made small because a capital stands for the shifted key: "Ctrl+N" must not press Shift as
    // well. A longer name that is not listed goes through unchanged.
    for (const auto& name : names) {
        std::string x = name;
        if (name == "Ctrl")
            x = "ctrl";
        else if (name == "Alt")
            x = "alt";
        else if (name == "Shift")
            x = "shift";
        else if (name == "Super")
            x = "super";
        else if (name == "Enter")
            x = "Return";
        else if (name == ",")
            x = "comma";
        else if (name == "+")
            x = "plus";
        else if (name.size() == 1)
            x = std::string(1, static_cast<char>(std::tolower(name[0])));
        keys += (keys.empty() ? "" : "+") + x;
    }
    return keys;
}

// The option lifts modifiers that are held down while the keys are sent, so what is pressed is
// just what x names. The callers ignore the answer and judge by what the page, the core or the
// clipboard does afterwards.
bool press(const std::string& x) { return zentoka::shell_test::xdotool("key --clearmodifiers " + x); }

// Asks the page again and again until the script's value reads "true", or gives up with false at
// the limit. The script runs many times, so it must be a plain question with a boolean result and
// no side effects. Some callers ignore the answer and use this just to wait.
bool holds(WebKitWebView* view, const std::string& script, std::chrono::milliseconds limit = 15s) {
    return wait_until([&] { return evaluate(view, script.c_str()) == "true"; }, limit);
}

// A JSON string is also a JavaScript string literal, quotes and backslashes escaped, so the result
// can be put into a script as it is, without quotes around it. The text must be valid UTF-8, or
// dump() throws.
std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// Every text the page shows or gives as a tooltip, label or placeholder that holds a Mac key
// symbol; empty when there is none.
constexpr const char* kMacSymbols = R"JS((() => {
  const mac = /[⌘⌃⌥⇧↩]/u;
  const found = [document.body.innerText, document.body.textContent].filter(t => mac.test(t));
  for (const el of document.querySelectorAll('*')) {
    for (const name of ['title', 'data-tip', 'aria-label', 'placeholder', 'alt']) {
      const value = el.getAttribute(name);
      if (value && mac.test(value)) found.push(name + '=' + value);
    }
  }
  return found.join(' | ');
})())JS";

// Any finite animation brought to its end, so a picture shows the screen at rest.
void settle(WebKitWebView* view) {
    // Endless animations are left out because finish() throws on one that has no end, and that
    // would stop the loop before the remaining ones. The closing "true" gives the script a simple
    // value to hand back.
    evaluate(view,
             "document.getAnimations().forEach(a => a.effect?.getTiming().iterations === Infinity || "
             "a.finish()); true");
}

// The attribute of the first element that matches, or the empty text.
std::string attribute(WebKitWebView* view, const std::string& selector, const std::string& name) {
    // An element that is not there and an attribute that is not there both come back as the empty
    // text, so a caller's comparison with the expected shortcut fails instead of the script.
    return evaluate(view, ("document.querySelector(" + js_string(selector) + ")?.getAttribute(" +
                           js_string(name) + ") ?? ''")
                              .c_str());
}

// The shortcut inside a tooltip's brackets: "編集（Ctrl+E）" -> "Ctrl+E".
std::string bracketed(const std::string& tip) {
    // These are the full-width brackets, three bytes each in UTF-8, so the cut goes by open.size()
    // and not by one. In "編集（Ctrl+E）" the opening one is at byte 6 and the closing one at 15: the
    // text starts at 9 and is 15 - 6 - 3 = 6 bytes long.
    const std::string open = "（";
    const std::string close = "）";
    const auto from = tip.find(open);
    const auto to = tip.rfind(close);
    // Without a proper pair the answer is empty. The order check also keeps the unsigned
    // subtraction below from wrapping round when a closing bracket comes before the opening one.
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    return tip.substr(from + open.size(), to - from - open.size());
}

// GTK runs the main loop while it waits for the text, so other callbacks may run during this call.
// The text it returns belongs to the caller, hence the g_free; a clipboard without text gives
// null, which becomes the empty string here.
std::string clipboard_text() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// With -1 GTK measures the text up to its terminating zero. The test sets a known text before a
// copy key, so that what it reads afterwards can only match if the key did its work.
void set_clipboard(const std::string& text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
}

// One long session in which the steps build on each other: the accounts added early are the rows
// copied from later, and the hot key recorded in the settings is the one the sidebar must show. A
// step moved elsewhere has to find the same focus, open sheet and clipboard that it finds here.
TEST(WindowKeys, EveryShortcutThePagesNameWorksWithThoseKeys) {
    if (std::getenv("ZENTOKA_OWN_DISPLAY") == nullptr) GTEST_SKIP() << "needs a display of its own";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY";
    // Just the presence of the program matters; the path found is a newly allocated string and is
    // freed right after the check.
    gchar* xdotool = g_find_program_in_path("xdotool");
    if (xdotool == nullptr) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    g_free(xdotool);

    const fs::path home = zentoka::shell_test::private_home("zentoka-window-keys");
    const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
    fs::create_directories(shots);
#ifdef ZENTOKA_CAPTURE_TOOL
    commands::set_capture_tool(ZENTOKA_CAPTURE_TOOL);
#endif

    // Filled in by build_program. The test keeps it to look behind the pages: the recorded hot key
    // and the locked state are read from the core itself, not just from what a page shows.
    std::shared_ptr<Core> core;
    auto built = zentoka::shell_test::build_program(core, "zentokawindowkeys", true);
    ASSERT_TRUE(built.has_value()) << built.error();

    // Failed checks are gathered and reported together after the run, so one wrong label does not
    // hide the results of later steps. expect hands its condition back, so a step that the rest
    // depends on can end the run early.
    std::vector<std::string> failures;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
        return ok;
    };
    // The screen searched for Mac symbols and kept as a picture.
    const auto look = [&](WebKitWebView* view, const std::string& name) {
        // Animations are finished before the search and the picture, so both see the same resting
        // screen. The name becomes part of the file name, such as keys-main-860x520-dark.png, and
        // has to differ between screens or the later picture replaces the earlier one.
        settle(view);
        const std::string symbols = evaluate(view, kMacSymbols);
        expect(symbols.empty(), name + " shows Mac key symbols: " + symbols);
        save_snapshot(view, shots / ("keys-" + name + ".png"));
    };

    // The body runs on the main thread, so its waits have to keep the main loop turning for the
    // pages to go on. Each way out of it goes through done(): the run ends by shell.quit(), and a
    // plain return would leave it running.
    const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App& app) {
        WebKitWebView* main = shell.web_view("main");
        WebKitWebView* quick = shell.web_view("quick");
        GtkWindow* main_window = shell.gtk_window("main");
        GtkWindow* quick_window = shell.gtk_window("quick");
        // No window manager here: GDK gives the input focus itself.
        const auto focus = [&](GtkWindow* window) {
            gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(window)), GDK_CURRENT_TIME);
            return wait_until([&] { return gtk_window_is_active(window) != FALSE; }, 10s);
        };
        const auto done = [&] { shell.quit(); };
        // Light and dark at the three sizes, for a screen that shows keys.
        const auto every_size = [&](const std::string& name) {
            // The theme preference belongs to the whole process, not to one window. Two themes at
            // three sizes give six pictures for a name; afterwards the light theme and 1120 by 720
            // are put back, which the single pictures and the pointer moves further down start
            // from.
            GtkSettings* settings = gtk_settings_get_default();
            for (const bool dark : {false, true}) {
                g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
                for (const auto& [w, h] :
                     {std::pair{860, 520}, std::pair{1120, 720}, std::pair{1600, 1000}}) {
                    gtk_window_resize(main_window, w, h);
                    // A resize is only a request. This waits until the page itself has the new
                    // size, so that the picture does not show the old layout.
                    holds(main,
                          "innerWidth === " + std::to_string(w) + " && innerHeight === " + std::to_string(h));
                    look(main, name + "-" + std::to_string(w) + "x" + std::to_string(h) +
                                   (dark ? "-dark" : "-light"));
                }
            }
            g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
            gtk_window_resize(main_window, 1120, 720);
        };
        const auto sheet_open = [&](const std::string& name) {
            // Searches all open dialogs for the text, so it serves both to recognise a sheet and
            // to wait for a message that appears in it later, such as the result of a scan.
            return holds(main,
                         "[...document.querySelectorAll('[role=dialog]')].some(d => d.textContent.includes(" +
                             js_string(name) + "))");
        };
        const auto no_sheet = [&] {
            // Waits until the dialog has left the document, not just until the key was sent, so
            // that the next shortcut meets the page without a sheet over it.
            press("Escape");
            return holds(main, "document.querySelector('[role=dialog]') === null");
        };

        // Onboarding: the hot key as the intro names it.
        if (!expect(holds(main, "document.body.innerText.includes('Zentoka へようこそ')", 30s),
                    "no onboarding"))
            return done();
        look(main, "onboarding");
        evaluate(main,
                 "[...document.querySelectorAll('button')].find(b => "
                 "b.textContent.includes('はじめての方')).click(); true");
        expect(holds(main,
                     "document.body.innerText.includes('Shift+Super+Space "
                     "で、どのアプリからでもコードを探してコピー')"),
               "the intro does not name the hot key Shift+Super+Space");
        look(main, "onboarding-intro");
        const auto click_button = [&](WebKitWebView* view, const std::string& text) {
            // The button's whole trimmed text must match. If there is none, the click is skipped
            // without an error, and the check for the next step's text is what reports it.
            evaluate(view, ("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === " +
                            js_string(text) + ")?.click(); true")
                               .c_str());
        };
        click_button(main, "次へ");
        expect(holds(main, "document.body.innerText.includes('次の Mac・iPhone に備えておく')"),
               "no backup step");
        look(main, "onboarding-backup");
        click_button(main, "あとで");
        expect(holds(main, "document.body.innerText.includes('Zentoka を守る')"), "no lock step");
        look(main, "onboarding-lock");

        const std::string long_name = "Example Corporation Identity Services (Production, 東京リージョン) 🔐";
        // Onboarding is ended through the command rather than the buttons, with the lock left off
        // so that the accounts stay reachable; the lock is turned on near the end. The script
        // returns before the request is answered, so its effect shows in the waits that follow.
        evaluate(main,
                 "fetch('ipc://localhost/finish_onboarding', {method: 'POST', headers: {'Content-Type': "
                 "'application/json'}, body: JSON.stringify({lock: false})}); true");
        for (const std::string& issuer : {long_name, std::string("Bank")}) {
            const std::string input =
                "{issuer: " + js_string(issuer) +
                ", accountName: 'someone.with.a.long.address@example.com', secret: "
                "'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', groupId: null, params: {kind: 'totp', "
                "algorithm: 'SHA1', digits: 6, period: 30, counter: 0}}";
            evaluate(main, ("fetch('ipc://localhost/add_manual', {method: 'POST', headers: {'Content-Type': "
                            "'application/json'}, body: JSON.stringify({input: " +
                            input + "})}); true")
                               .c_str());
        }
        // Both requests above were sent without waiting for an answer. Two rows on the page are
        // the sign that both accounts were stored and shown.
        if (!expect(holds(main, "document.querySelectorAll('.rows .row').length === 2", 30s),
                    "no accounts shown"))
            return done();
        if (!expect(focus(main_window), "main never had the focus")) return done();

        // The add button's tooltip.
        const std::string add = bracketed(attribute(main, ".add-button", "aria-label"));
        // The pattern for the shortcuts below: the label is read from the page, compared with the
        // expected text, and then the label as read is what gets pressed. A page that names one
        // key and reacts to another therefore fails.
        expect(add == "Ctrl+N", "the add button names " + add);
        press(x_keys(add));
        if (!expect(sheet_open("画面の QR を読み取る"), add + " did not open the add sheet")) return done();
        every_size("add");
        // The two key caps are told apart by their order alone, the screen choice first and the
        // paste choice second. They are read while the sheet is open, although the screen shortcut
        // is pressed only after it has closed.
        const std::string screen_cap =
            evaluate(main, "document.querySelectorAll('.add-choice .keycap')[0]?.textContent ?? ''");
        const std::string paste_cap =
            evaluate(main, "document.querySelectorAll('.add-choice .keycap')[1]?.textContent ?? ''");
        expect(screen_cap == "Ctrl+Shift+N", "the screen choice names " + screen_cap);
        expect(paste_cap == "Ctrl+V", "the paste choice names " + paste_cap);

        // Pasting a link on the choose step reads it.
        set_clipboard("otpauth://totp/Pasted:me%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Pasted");
        // The second check looks at the values of the input fields, because a dialog's textContent
        // does not include them. "Pasted" is the issuer in the link.
        press(x_keys(paste_cap));
        expect(sheet_open("読み取った内容を確かめる") &&
                   holds(main, "[...document.querySelectorAll('input')].some(i => i.value === 'Pasted')"),
               paste_cap + " did not read the pasted link");
        expect(no_sheet(), "Escape did not close the add sheet");

        // The screen scan: nothing on this screen is a QR code, and the sheet says so.
        press(x_keys(screen_cap));
        // The add sheet was closed just before, so this shows that the shortcut works from the
        // account list and both opens the sheet and starts the scan.
        expect(sheet_open("QR コードが見つかりませんでした。"),
               screen_cap + " did not open the sheet and scan the screen");
        // The scan hides main for its capture; the focus comes back with it.
        if (!expect(focus(main_window), "main did not get the focus back after the scan")) return done();
        expect(no_sheet(), "Escape did not close the scanning sheet");

        // The search field's cap.
        const std::string search =
            evaluate(main, "document.querySelector('.search .keycap')?.textContent ?? ''");
        expect(search == "Ctrl+F", "the search field names " + search);
        // Focus is taken away first, or the check could pass without the key having done anything.
        // It is taken away again afterwards, so that the copy shortcut further down does not act
        // on a text field.
        evaluate(main, "document.activeElement?.blur(); true");
        press(x_keys(search));
        expect(holds(main, "document.activeElement === document.querySelector('.search input')"),
               search + " did not focus the search field");
        evaluate(main, "document.activeElement?.blur(); true");

        // The detail pane: copy and edit.
        evaluate(main,
                 "document.querySelectorAll('.rows .row')[0].dispatchEvent(new MouseEvent('mousedown', "
                 "{bubbles: "
                 "true})); true");
        if (!expect(holds(main, "!!document.querySelector('.code-button .digit')"),
                    "no code in the detail pane"))
            return done();
        every_size("main");
        const std::string copy_tip = attribute(main, ".code-button", "title");
        // The tooltip may be in either attribute: title is used when it has text, data-tip
        // otherwise.
        const std::string copy =
            bracketed(copy_tip.empty() ? attribute(main, ".code-button", "data-tip") : copy_tip);
        expect(copy == "Ctrl+C", "the code names " + copy);
        set_clipboard("");
        press(x_keys(copy));
        std::string copied;
        // White space is removed because the page may set the digits in groups while the clipboard
        // is compared with the bare code: "123 456" is read as "123456".
        const auto code_shown = [&](WebKitWebView* view, const char* selector) {
            return evaluate(view, (std::string("(document.querySelector('") + selector +
                                   "')?.textContent ?? '').replace(/\\s/g, '')")
                                      .c_str());
        };
        const std::string code = code_shown(main, ".code-button");
        // The test on an empty code matters: the clipboard was just emptied, so a page without a
        // code would otherwise count as a successful copy.
        expect(wait_until([&] { return (copied = clipboard_text()) == code && !code.empty(); }, 10s),
               copy + " copied '" + copied + "', not the code " + code);
        const std::string edit =
            bracketed(attribute(main, ".hero-buttons [aria-label^='編集（']", "aria-label"));
        expect(edit == "Ctrl+E", "the edit button names " + edit);
        press(x_keys(edit));
        expect(sheet_open("アカウントを編集"), edit + " did not open the edit sheet");
        look(main, "edit");
        expect(no_sheet(), "Escape did not close the edit sheet");

        // The settings button, its tooltip as the pointer shows it, and the hot-key recorder.
        const std::string settings =
            bracketed(attribute(main, ".side-buttons [aria-label^='設定（']", "aria-label"));
        expect(settings == "Ctrl+,", "the settings button names " + settings);
        gint ox = 0;
        gint oy = 0;
        // The button's centre is measured from the corner of the page, while xdotool moves the
        // pointer in screen coordinates, so the window's origin is added. With the window at 10,20
        // and a centre of "30 600" the pointer goes to 40,620.
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_window)), &ox, &oy);
        const std::string centre =
            evaluate(main,
                     "(() => { const r = document.querySelector(\".side-buttons [aria-label^='設定（']\")"
                     ".getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + "
                     "Math.round(r.top + r.height / 2); })()");
        const auto space = centre.find(' ');
        if (space != std::string::npos) {
            const int x = ox + std::stoi(centre.substr(0, space));
            const int y = oy + std::stoi(centre.substr(space + 1));
            zentoka::shell_test::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
            expect(holds(main, "document.querySelector('[role=tooltip]')?.textContent === '設定（Ctrl+,）'"),
                   "the settings tooltip did not read 設定（Ctrl+,）");
            look(main, "tooltip");
            // Takes the pointer off the button to a point inside the window, so that the tooltip
            // does not stay over the screens that follow.
            zentoka::shell_test::xdotool("mousemove " + std::to_string(ox + 700) + " " +
                                         std::to_string(oy + 400));
        }
        press(x_keys(settings));
        if (!expect(sheet_open("クイックアクセス"), settings + " did not open the settings sheet"))
            return done();
        expect(holds(main, "document.querySelector('.hotkey-field')?.textContent === 'Shift+Super+Space'"),
               "the recorder does not show Shift+Super+Space");
        look(main, "settings");
        evaluate(main, "document.querySelector('.hotkey-field').click(); true");
        expect(holds(main,
                     "document.querySelector('.recorder-hint')?.textContent === "
                     "'Super・Ctrl・Alt のどれかと一緒に押してください。esc でやめます。'"),
               "the recorder's hint does not name Super, Ctrl and Alt");
        every_size("settings-recording");
        // Held modifiers show as they are held, then the key makes the new hot key.
        zentoka::shell_test::xdotool("keydown ctrl+alt");
        expect(holds(main, "document.querySelector('.hotkey-field')?.textContent === 'Ctrl+Alt'"),
               "the recorder does not show the held Ctrl+Alt");
        look(main, "settings-holding");
        // Sent without press(), whose option would lift the held Ctrl and Alt and leave a bare K.
        // The keyup after it is needed too, or the two modifiers would stay down for the shortcuts
        // that follow.
        zentoka::shell_test::xdotool("key k");
        zentoka::shell_test::xdotool("keyup ctrl+alt");
        // The core and the page write the same hot key differently: "control+alt+KeyK" here,
        // "Ctrl+Alt+K" in the recorder. Both are checked, the stored key first.
        expect(wait_until([&] { return core->shortcut.text() == "control+alt+KeyK"; }, 10s),
               "the recorded key is not control+alt+KeyK but " + core->shortcut.text());
        expect(holds(main, "document.querySelector('.hotkey-field')?.textContent === 'Ctrl+Alt+K'"),
               "the recorder does not show the recorded Ctrl+Alt+K");
        // The first word goes into the picture's name, the second must equal the tab's whole text.
        const std::pair<std::string, std::string> tabs[] = {{"security", "セキュリティ"},
                                                            {"backup", "バックアップ"},
                                                            {"data", "データ"},
                                                            {"general", "一般"}};
        for (const auto& [name, tab] : tabs) {
            evaluate(main, ("[...document.querySelectorAll('[role=tab]')].find(t => t.textContent === " +
                            js_string(tab) + ")?.click(); true")
                               .c_str());
            holds(main, "document.querySelector('[role=tab][aria-selected=true]')?.textContent === " +
                            js_string(tab));
            look(main, "settings-" + name);
        }
        expect(no_sheet(), "Escape did not close the settings sheet");
        expect(holds(main,
                     "document.querySelector('.quick-hint')?.textContent === 'Ctrl+Alt+Kどこからでも検索'"),
               "the sidebar does not show the new hot key");

        // The quick panel: Enter copies, Ctrl+Enter opens the main window, esc closes.
        // The page of a window hidden a moment ago may hear of the hide only after the next
        // show (and then stays hidden): a summons waits until the page knows it is hidden.
        const auto open_quick = [&] {
            holds(quick, "document.visibilityState === 'hidden'");
            toggle_quick(shell);
            // Three things have to come in turn: the window is shown, it has the focus, and its
            // page has put the caret in the search field and become fully opaque. Keys sent before
            // the last of them could be lost.
            return wait_until([&] { return app.window_visible("quick"); }, 10s) && focus(quick_window) &&
                   holds(quick,
                         "document.activeElement?.matches?.('.quick-search input') && "
                         "document.querySelector('.quick-content')?.style.opacity === '1'");
        };
        // The caps of one part of the panel's foot, joined as the page joins them.
        const auto foot = [&](int i) {
            // Caps "Ctrl" and "Enter" become "Ctrl+Enter", the form x_keys takes, which makes
            // "ctrl+Return" of it. A part that is not there gives the empty text.
            return evaluate(quick,
                            ("[...[...document.querySelectorAll('.quick-foot > span')][" + std::to_string(i) +
                             "]?.querySelectorAll('.keycap') ?? []].map(k => k.textContent).join('+')")
                                .c_str());
        };
        if (!expect(open_quick(), "the quick panel did not open with the focus")) return done();
        // Two rows: the panel at its full height (search row and foot, and 50 a row).
        holds(quick, "document.querySelector('.quick-content')?.style.height === '211px'");
        look(quick, "quick");
        const std::string enter = foot(0);
        const std::string open_main = foot(1);
        const std::string close = foot(2);
        expect(enter == "Enter", "the quick panel's copy key is " + enter);
        expect(open_main == "Ctrl+Enter", "the quick panel's open key is " + open_main);
        set_clipboard("");
        // Read before the key is pressed, because the copy closes the panel.
        const std::string first = code_shown(quick, ".quick-row.active .quick-digits");
        press(x_keys(enter));
        expect(wait_until([&] { return (copied = clipboard_text()) == first && !first.empty(); }, 10s),
               enter + " copied '" + copied + "', not the active row's " + first);
        expect(wait_until([&] { return !app.window_visible("quick"); }, 10s),
               "the quick panel stayed after the copy");

        if (!expect(open_quick(), "the quick panel did not open again")) return done();
        // A known text that is no code: if it is still there after Ctrl+Enter, the key opened the
        // main window without copying.
        set_clipboard("kept");
        press(x_keys(open_main));
        expect(wait_until([&] { return !app.window_visible("quick") && gtk_window_is_active(main_window); },
                          10s),
               open_main + " did not bring the main window up");
        expect(clipboard_text() == "kept", open_main + " copied a code");

        if (!expect(open_quick(), "the quick panel did not open a third time")) return done();
        // The page writes this cap as "esc", which x_keys would pass on unchanged, and the X name
        // of the key is Escape.
        press(close == "esc" ? "Escape" : x_keys(close));
        expect(wait_until([&] { return !app.window_visible("quick"); }, 10s),
               close + " did not close the quick panel");

        // The lock: on in the core, and the page told so as the core tells it.
        {
            // The braces end the hold on the lock state before the event goes out, so whatever the
            // event sets off can take it. The 3600 seconds keep the automatic lock out of the
            // test: it must be the shortcut that locks.
            auto lock = core->lock.lock();
            lock->lock_enabled = true;
            lock->auto_lock_secs = 3600;
        }
        app.emit("lock-changed", "false");
        if (!expect(focus(main_window), "main did not get the focus for the lock")) return done();
        expect(holds(main, "!!document.querySelector(\".side-buttons [aria-label^='今すぐロック（']\")"),
               "no lock button");
        const std::string lock_keys =
            bracketed(attribute(main, ".side-buttons [aria-label^='今すぐロック（']", "aria-label"));
        expect(lock_keys == "Ctrl+Alt+L", "the lock button names " + lock_keys);
        press(x_keys(lock_keys));
        // The core's own state is checked before the page's text, so a page that merely shows a
        // lock screen is not enough.
        expect(wait_until([&] { return core->is_locked(); }, 10s), lock_keys + " did not lock");
        expect(holds(main, "document.body.innerText.includes('Zentoka はロックされています')"),
               "no lock screen");
        look(main, "locked");
        // open_quick is not used here because it waits for the search field, and a locked panel is
        // expected to show the lock text at its own height instead.
        holds(quick, "document.visibilityState === 'hidden'");
        toggle_quick(shell);
        expect(holds(quick,
                     "document.body.innerText.includes('Zentoka はロックされています') && "
                     "document.querySelector('.quick-content')?.style.height === '380px' && "
                     "document.querySelector('.quick-content')?.style.opacity === '1'"),
               "the quick panel does not show the lock");
        look(quick, "quick-locked");
        done();
    });
    // A shell of another kind gives -1 here, since the body then does not run at all.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(failures.empty()) << zentoka::shell_test::lines(failures);
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell
