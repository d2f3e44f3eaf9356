// Every screen of both windows in the real WebKitGTK window, with the real pages and core, at the
// smallest, the default and a large window size, light and dark, with long names: onboarding,
// the main window and its menus, sheets and toast, the lock screen, the quick panel. Each screen
// is checked for what a user sees break (a box outside the window, a short text broken over
// lines, a value squeezed into a sliver, a scroll bar for a few points) and kept as a picture
// under artifacts/screens/.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native.hpp"
#include "platform/auth.hpp"
#include "platform/pasteboard.hpp"
#include "program_support.hpp"
#include "quick.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::evaluate;
using zentoka::shell_test::save_snapshot;
using zentoka::shell_test::wait_until;

// Helpers every step's script starts with.
constexpr const char* kHelpers = R"JS(
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const byText = (s, text) => $$(s).find((e) => e.textContent.includes(text));
const press = (s, text) => {
  const el = text === undefined ? $(s) : byText(s, text);
  if (!el) throw new Error(`nothing to press: ${s} ${text ?? ''}`);
  el.click();
};
const key = (k, more = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...more }));
const mouse = (el, type, more = {}) => {
  const r = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: r.left + 20, clientY: r.top + r.height / 2, ...more }));
};
const row = (text) => byText('.rows .row', text);
const select = (text) => mouse(row(text), 'mousedown');
const call = (command, body) =>
  fetch(`ipc://localhost/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
)JS";

// What a user sees break, as a list of findings (empty when the screen holds).
constexpr const char* kFindings = R"JS((() => {
  const found = [];
  const W = innerWidth, H = innerHeight;
  const name = (el) => {
    const cls = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${cls} "${(el.textContent ?? '').trim().slice(0, 24)}"`;
  };
  // The part of an element that its scrolling or clipping ancestors leave in sight.
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let node = el; node.parentElement && node !== document.body; node = node.parentElement) {
      if (getComputedStyle(node).position === 'fixed') break;
      const s = getComputedStyle(node.parentElement);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = node.parentElement.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top),
              right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
    return box.right - box.left > 0.5 && box.bottom - box.top > 0.5 ? box : null;
  };
  const drawn = (el) => {
    const s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && el.getClientRects().length > 0;
  };
  for (const el of document.body.querySelectorAll('*')) {
    if (!drawn(el) || el.closest('[aria-hidden=true]')) continue;
    const box = shown(el);
    if (!box) continue;
    if (box.left < -1 || box.top < -1 || box.right > W + 1 || box.bottom > H + 1) {
      found.push(`outside the window: ${name(el)} at ${Math.round(box.left)},${Math.round(box.top)}-${Math.round(box.right)},${Math.round(box.bottom)}`);
    }
    // A card or menu with a scroll bar for a few points: content that nearly fits. (A sheet's
    // body scrolls when the window is too low for it.)
    const over = el.scrollHeight - el.clientHeight;
    if (el.matches('.onboarding-card, .menu') && over > 1 && over <= 24) {
      found.push(`scrolls by ${over} points: ${name(el)}`);
    }
  }
  // A pane, sheet or card that scrolls sideways: something in it is wider than it.
  for (const box of document.body.querySelectorAll('*')) {
    const s = getComputedStyle(box);
    if ((s.overflowX !== 'auto' && s.overflowX !== 'scroll') || box.scrollWidth <= box.clientWidth + 1 || !drawn(box)) continue;
    const edge = box.getBoundingClientRect().right;
    const wide = [...box.querySelectorAll('*')].filter((el) => el.getBoundingClientRect().right > edge + 1).map(name);
    found.push(`scrolls sideways by ${box.scrollWidth - box.clientWidth}: ${name(box)} (${wide.slice(0, 3).join(', ')})`);
  }
  // Text cut off at the edge of a box that clips (an ellipsis says it was shortened).
  for (const box of document.body.querySelectorAll('*')) {
    if (getComputedStyle(box).overflowX === 'visible' || box.scrollWidth <= box.clientWidth + 1 || !drawn(box)) continue;
    const edge = box.getBoundingClientRect();
    for (const el of box.querySelectorAll('*')) {
      if (!drawn(el) || el.closest('[aria-hidden=true]')) continue;
      if (![...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())) continue;
      const r = el.getBoundingClientRect();
      if (r.right > edge.right + 1 && r.left < edge.right) found.push(`cut off at the edge of ${name(box)}: ${name(el)}`);
    }
  }
  // Short texts (labels, buttons, values up to 12 characters) on one line; longer ones never
  // with a character alone on a line.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    // A line break of the text's own (a note) is not a break of the layout.
    const text = node.textContent.trim();
    const length = Math.max(...text.split('\n').map((line) => [...line].length));
    const ownLines = getComputedStyle(node.parentElement).whiteSpace.startsWith('pre') ? text.split('\n').length : 1;
    const el = node.parentElement;
    if (length < 2 || !drawn(el) || el.closest('[aria-hidden=true]') || !shown(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0.5).sort((a, b) => a.top - b.top);
    const lines = [];
    for (const r of rects) {
      if (lines.length && r.top - lines[lines.length - 1].top < 4) lines[lines.length - 1].width += r.width;
      else lines.push({ top: r.top, width: r.width });
    }
    if (lines.length > ownLines && length <= 12) found.push(`broken over ${lines.length} lines: ${name(el)}`);
    const em = parseFloat(getComputedStyle(el).fontSize);
    if (lines.length > 1 && lines.some((l) => l.width < em * 1.2)) found.push(`a character alone on a line: ${name(el)}`);
  }
  // A field no taller than what it holds (a layout left from before a resize would be).
  for (const field of document.querySelectorAll('.detail-pane .field')) {
    const held = [...field.children].reduce((sum, c) => sum + c.getBoundingClientRect().height, 0);
    if (field.getBoundingClientRect().height > held + 28) found.push(`a field taller than what it holds: ${name(field)}`);
  }
  // A value of the detail pane has room for a line of text.
  for (const el of document.querySelectorAll('.detail-pane .field-value')) {
    if (el.getBoundingClientRect().width < 160) found.push(`a value column ${Math.round(el.getBoundingClientRect().width)} wide: ${name(el)}`);
  }
  return JSON.stringify(found);
})())JS";

// Finite animations brought to their end; true once nothing but the endless ones run.
constexpr const char* kFinish =
    "(document.getAnimations().forEach(a => a.effect?.getTiming().iterations === Infinity || a.finish()), "
    "document.getAnimations().every(a => a.playState !== 'running' || a.effect?.getTiming().iterations === "
    "Infinity) && "
    "[...document.querySelectorAll('canvas.ring')].every(c => c.dataset.drawn === c.dataset.fraction))";

// One action of a user and the state that shows it was taken; the next waits for it.
struct Step {
    // JavaScript statements, run inside the function that script() builds. take does not look at
    // what running them returns, so a press that finds no element shows up through `until` not
    // coming true.
    const char* action;
    // One JavaScript expression, since holds puts it inside a call to Boolean(). A state that
    // already held before the action lets the next step go ahead at once, so it should name
    // something the action changes. Both members are bare pointers: the text behind them has to
    // live until take returns.
    const char* until;
};

// One screen: the steps that bring it up (the last one's state is the screen) and those that
// leave it again.
struct Screen {
    // Becomes part of the picture's file name and of each finding, so it must be usable in a path
    // and differ from the others in its tour, or a later picture replaces an earlier one.
    const char* name;
    // These start from whatever the screen before left on the page, so the order of a list is part
    // of its meaning: onboarding-intro presses a choice on the card that onboarding-route waited
    // for.
    std::vector<Step> enter;
    // Empty when the next screen can be reached straight from this one; take then returns true
    // without touching the page.
    std::vector<Step> leave = {};
};

// The quick panel at rest: its box grown to what it holds (the opening or a new height
// played to its end).
constexpr const char* kQuickOpen =
    "$('.quick-content')?.style.opacity === '1' && (() => { const c = "
    "$('.quick-content').getBoundingClientRect(); "
    "const i = $('.quick-inner').getBoundingClientRect(); "
    "return Math.abs(c.height - i.height) < 0.5 && Math.abs(c.width - i.width) < 0.5; })()";
// The detail pane scrolled to its end, where it scrolls at all.
constexpr Step kToBottom{"$('.detail-scroll').scrollTop = 1e6",
                         "$('.detail-scroll').scrollTop > 0 || $('.detail-scroll').scrollHeight <= "
                         "$('.detail-scroll').clientHeight"};
// Looks at sheets' backdrops and at menus only; a toast may still be in sight when this is true.
constexpr const char* kNoLayer = "!document.querySelector('.backdrop, [role=menu]')";
// Waits for the layer to be gone, so that the next screen's presses do not land while a sheet or
// menu is still closing.
constexpr Step kEscape{"key('Escape')", kNoLayer};
// The second argument of key() is spread into the event, which is how the Control key gets into
// it.
constexpr Step kSettings{"key(',', {ctrlKey: true})", "!!$('#settings-panel')"};
// Waits for the sheet's title and not just for a sheet, because the paste and manual forms reached
// from here are told apart by the same heading.
constexpr Step kAdd{"key('n', {ctrlKey: true})", "!!byText('.sheet h2', 'アカウントを追加')"};
// Types into a field as the user does (React sees the input event).
#define ZENTOKA_TYPE(field, text)                                                  \
    "const input = $('" field                                                      \
    "'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set" \
    ".call(input, '" text "'); input.dispatchEvent(new Event('input', {bubbles: true}))"

// 119 characters, as a user may name a group; 300 characters without a break, as an import may
// bring an issuer.
const std::string kLongGroup =
    "Example Corporation Identity and Access Management Platform Engineering Group (Production, "
    "東京・大阪リージョン)";
// 8 letters and 292 more make the 300. The readable start is what select('Unbroken') finds the row
// by, and the run of x is what the quick panel's search for "xxxx" matches.
const std::string kUnbroken = "Unbroken" + std::string(292, 'x');
// Screens find this account by its first two words, so those must stay in step with the
// select('Example Corporation') steps.
const std::string kLongIssuer = "Example Corporation Identity Services (Production, 東京リージョン) 🔐";

// One walk through the cards: route, intro, backup and lock follow each other with nothing to
// leave, then the lock card goes back three times to the route card, from which the restore card
// is opened and left. Ending on the route card is required twice over: the next size starts there,
// and so do the steps that finish onboarding after the tour.
const std::vector<Screen> kOnboarding = {
    {"onboarding-route", {{"true", "!!byText('.onboarding-card', 'Zentoka へようこそ')"}}},
    {"onboarding-intro",
     {{"press('.route-choice', 'はじめての方')", "$('.onboarding-card')?.dataset.step === 'intro'"}}},
    {"onboarding-backup",
     {{"press('.onboarding-card .button', '次へ')", "$('.onboarding-card')?.dataset.step === 'backup'"}}},
    {"onboarding-lock-new",
     {{"press('.onboarding-card .button', 'あとで')", "$('.onboarding-card')?.dataset.step === 'lock'"}},
     {{"press('.onboarding-back')", "$('.onboarding-card')?.dataset.step === 'backup'"},
      {"press('.onboarding-back')", "$('.onboarding-card')?.dataset.step === 'intro'"},
      {"press('.onboarding-back')", "$('.onboarding-card')?.dataset.step === 'route'"}}},
    {"onboarding-restore",
     {{"press('.route-choice', 'おかえりなさい')", "$('.onboarding-card')?.dataset.step === 'restore'"}},
     {{"press('.onboarding-back')", "$('.onboarding-card')?.dataset.step === 'route'"}}},
};

// Selection, group filter and search carry over from screen to screen. main-group-title and
// main-empty-filter narrow the list and stay there; main-not-found goes back to all accounts, and
// its leave step clears the search, so later screens find their rows again. main-hidden-codes
// switches its setting off again for the same reason. The count of 4 rows is the number of
// accounts the test adds. The action "true" does nothing: main-toast uses it to wait until the
// toast has gone.
const std::vector<Screen> kMain = {
    {"main-long", {{"select('Example Corporation')", "!!$('.detail-pane .code-button .digit')"}}},
    {"main-counter", {{"select('Counter')", "!!byText('.detail-pane .code-foot', '次のコードを作る')"}}},
    // The field groups below the card, scrolled into sight.
    {"main-fields",
     {{"select('Example Corporation')", "!!byText('.detail-pane .hero-title', 'Example Corporation')"},
      kToBottom}},
    {"main-counter-fields",
     {{"select('Counter')", "!!byText('.detail-pane .hero-title', 'Counter')"}, kToBottom}},
    {"main-eight",
     {{"select('Eight')", "!!byText('.detail-pane .hero-title', 'Eight') && !!$('.detail-pane .digit')"}}},
    {"main-unbroken",
     {{"select('Unbroken')",
       "!!byText('.detail-pane .hero-title', 'Unbroken') && !!$('.detail-pane .digit')"}}},
    {"main-hidden-codes",
     {{"select('Example Corporation')", "!!byText('.detail-pane .hero-title', 'Example Corporation')"},
      kSettings,
      {"press('[role=switch][aria-label=\"コードを隠す\"]')",
       "$('[role=switch][aria-label=\"コードを隠す\"]')?.ariaChecked === 'true'"},
      {"key('Escape')",
       "!$('.backdrop') && !!byText('.detail-pane .code-card-top', '押している間だけ表示')"}},
     {kSettings,
      {"press('[role=switch][aria-label=\"コードを隠す\"]')",
       "$('[role=switch][aria-label=\"コードを隠す\"]')?.ariaChecked === 'false'"},
      kEscape}},
    {"main-row-menu",
     {{"mouse(row('Example Corporation'), 'contextmenu')", "$$('[role=menu] [role=menuitem]').length >= 6"}},
     {kEscape}},
    {"main-more-menu",
     {{"press('[aria-label=\"その他\"]')", "$$('[role=menu] [role=menuitem]').length === 3"}},
     {kEscape}},
    {"main-group-title",
     {{"press('.sidebar .side-item', 'Example Corporation Identity and Access')",
       "!!byText('.list-title', 'Example Corporation Identity and Access')"}}},
    {"main-order-menu",
     {{"press('.order-button')", "$$('[role=menu] [role=menuitem]').length === 3"}},
     {kEscape}},
    {"main-empty-filter",
     {{"press('.sidebar .side-item', 'お気に入り')", "!!byText('.list-pane', 'ここにはまだありません')"}}},
    {"main-not-found",
     {{"press('.sidebar .side-item', 'すべてのアカウント')", "$$('.rows .row').length === 4"},
      {ZENTOKA_TYPE(".search input", "nothing like this"), "!!byText('.list-pane', 'は見つかりません')"}},
     {{ZENTOKA_TYPE(".search input", ""), "$$('.rows .row').length === 4"}}},
    {"main-toast",
     {{"select('Unbroken')",
       "!!byText('.detail-pane .hero-title', 'Unbroken') && !!$('.detail-pane .copy-button')"},
      {"press('.detail-pane .copy-button')", "!!$('.toast.shown')"}},
     {{"true", "!$('.toast.shown')"}}},
    {"sheet-add", {kAdd}, {kEscape}},
    {"sheet-add-paste",
     {kAdd,
      {"press('.add-choice', 'otpauth:// を貼り付け')", "!!byText('.sheet h2', 'otpauth:// を貼り付け')"}},
     {kEscape}},
    {"sheet-add-manual",
     {kAdd,
      {"press('.add-choice', 'セットアップキーを入力')", "!!byText('.sheet h2', 'セットアップキーを入力')"}},
     {kEscape}},
    {"sheet-edit",
     {{"select('Example Corporation')", "!!byText('.detail-pane .hero-title', 'Example Corporation')"},
      {"key('e', {ctrlKey: true})", "!!byText('.sheet h2', 'アカウントを編集')"}},
     {kEscape}},
    {"sheet-delete",
     {{"select('Unbroken')", "!!byText('.detail-pane .hero-title', 'Unbroken')"},
      {"press('[aria-label=\"その他\"]')", "!!$('[role=menu]')"},
      {"press('[role=menuitem]', '削除…')", "!!byText('.sheet h2', '」を削除しますか？')"}},
     {kEscape}},
    {"sheet-secret",
     {{"select('Example Corporation')", "!!byText('.detail-pane .hero-title', 'Example Corporation')"},
      {"press('.detail-pane .field-button')", "!!byText('.sheet h2', 'セットアップキー')"}},
     {kEscape}},
    {"sheet-group",
     {{"press('.sidebar [aria-label=\"グループを追加\"]')", "!!byText('.sheet h2', '新しいグループ')"}},
     {kEscape}},
    {"sheet-settings-general", {kSettings}, {kEscape}},
    {"sheet-settings-security",
     {kSettings,
      {"press('[role=tab]', 'セキュリティ')",
       "$('[role=tab][aria-selected=true]')?.textContent.includes('セキュリティ')"}},
     {kEscape}},
    {"sheet-settings-backup",
     {kSettings,
      {"press('[role=tab]', 'バックアップ')",
       "$('[role=tab][aria-selected=true]')?.textContent.includes('バックアップ') && !!$('#settings-panel "
       "button')"}},
     {kEscape}},
    {"sheet-settings-data",
     {kSettings,
      {"press('[role=tab]', 'データ')",
       "$('[role=tab][aria-selected=true]')?.textContent.includes('データ')"}},
     {kEscape}},
};

// What the visits of one page have in common. It owns neither the view nor the list of failures;
// both must outlive it.
struct Visit {
    WebKitWebView* view;
    // Must exist before the first visit; the test creates it.
    fs::path shots;
    // A pointer, so a const Visit can still add to it. The visits to the main window and to the
    // quick panel share one list, which the test expects to be empty at the end.
    std::vector<std::string>* failures;
};

// A step's script in a scope of its own, so that its helpers can be declared again next time.
std::string script(const char* body) {
    // The line break after the body keeps a trailing line comment in it from swallowing the
    // return. The function returns true without waiting for a promise the body started: an async
    // action, such as the one that adds the accounts, is waited for by its step's `until`.
    return std::string("(() => {") + kHelpers + "\n" + body + "\n; return true; })()";
}

// Asks the page every 50 ms, not at every turn of the loop: this engine advances its animations
// only as it paints, and a page asked without a pause has no time to paint.
bool holds(WebKitWebView* view, const char* ready, std::chrono::milliseconds limit = 15s) {
    // The try turns an expression that reads a property of an element not yet on the page into
    // "not yet" instead of an error. Boolean() makes the answer plain true or false, so an element
    // found also counts as true.
    const std::string check = std::string("(() => {") + kHelpers + "\ntry { return Boolean(" + ready +
                              "); } catch { return false; } })()";
    // Starts at now, so the first question goes out at once and a state that already holds costs
    // no pause.
    auto next = std::chrono::steady_clock::now();
    // The page's latest answer. It outlives the lambda because the turns between two questions
    // return false without asking.
    bool held = false;
    wait_until(
        [&] {
            if (std::chrono::steady_clock::now() < next) return false;
            held = evaluate(view, check.c_str()) == "true";
            // Counted from after the answer, not from before the question: even when evaluate
            // itself takes long, the page still gets a full 50 ms to paint.
            next = std::chrono::steady_clock::now() + 50ms;
            return held;
        },
        limit);
    return held;
}

// Takes the steps one after the other; false (with a finding) when one's state did not come.
bool take(const Visit& run, const std::vector<Step>& steps, const std::string& label) {
    for (const auto& step : steps) {
        // The returned text is dropped on purpose of the design of Step: success is judged by the
        // state alone.
        evaluate(run.view, script(step.action).c_str());
        // Each step has the default limit of 15 seconds to itself, so a list of three steps may
        // take up to three times that.
        if (!holds(run.view, step.until)) {
            // Read before anything else touches the page, so the finding tells what stood there
            // instead. The text is cut to 160 characters first and its runs of white space
            // shortened after, so it can come out shorter.
            const std::string text =
                evaluate(run.view, "document.body.innerText.slice(0, 160).replace(/\\s+/g, ' ')");
            run.failures->push_back(label + ": no " + step.until + " (the page shows: " + text + ")");
            // The remaining steps are not tried, because each relies on the state of the one
            // before.
            return false;
        }
    }
    return true;
}

// Brings the screen up, checks it, keeps its picture and leaves it.
void visit(const Visit& run, const Screen& screen, const std::string& suffix) {
    // For example "sheet-add-1120x720-dark", from the screen's name and the suffix of the round.
    const std::string label = std::string(screen.name) + "-" + suffix;
    std::printf("%s\n", label.c_str());
    // Output to a pipe is buffered; flushing here means the last name printed is the screen in
    // progress if the run hangs or dies.
    std::fflush(stdout);
    // A screen that did not come up is neither checked nor pictured, and its leave steps are
    // skipped too. The screens after it then start from an unexpected state and may add findings
    // of their own, so the first finding of a series is the one to read.
    if (!take(run, screen.enter, label + " (coming up)")) return;
    // Boxes measured in the middle of an animation would give false findings. Each question
    // finishes the finite animations running at that moment, so one that starts late is caught by
    // the next. The result is not used: after 5 seconds the screen is checked as it stands.
    holds(run.view, kFinish, 5s);
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // array. That keeps a check that failed to run apart from one that found nothing, which
    // answers with an empty array.
    const auto findings = nlohmann::json::parse(evaluate(run.view, kFindings), nullptr, false);
    if (findings.is_array()) {
        for (const auto& f : findings) run.failures->push_back(label + ": " + f.get<std::string>());
    } else {
        run.failures->push_back(label + ": the check did not run");
    }
    // Taken with or without findings, and before the leave steps change the page.
    save_snapshot(run.view, run.shots / (label + ".png"));
    // The result needs no handling here: take has already recorded a step that failed, and the
    // tour goes on.
    take(run, screen.leave, label + " (leaving)");
}

// Width and height as the page reports them in innerWidth and innerHeight. With two colour schemes
// they make six rounds, so the 5 onboarding screens give 30 visits. The dark rounds start at the
// smallest size again, so the window is also shrunk once, from the largest.
constexpr std::pair<int, int> kSizes[] = {{860, 520}, {1120, 720}, {1600, 1000}};

// Every screen of `screens` at every size, light and dark.
void tour(GtkShell& shell, const std::vector<Screen>& screens, const fs::path& shots,
          std::vector<std::string>& failures) {
    WebKitWebView* main = shell.web_view("main");
    GtkWindow* window = shell.gtk_window("main");
    // One settings object serves the whole process, so a change here reaches the quick window as
    // well, and the dark scheme stays on after the tour. Whatever runs next has to set the scheme
    // it wants.
    GtkSettings* settings = gtk_settings_get_default();
    for (const bool dark : {false, true}) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        // Asks the page itself, because setting the GTK property does not prove that the web view
        // has passed it on.
        const std::string scheme = std::string("matchMedia('(prefers-color-scheme: dark)').matches === ") +
                                   (dark ? "true" : "false");
        // Recorded without stopping: the rounds still run under the label of the scheme that was
        // asked for.
        if (!holds(main, scheme.c_str())) failures.emplace_back("the page did not follow the colour scheme");
        for (const auto& [width, height] : kSizes) {
            // Only a request: the new size arrives later through the event loop, which is why the
            // page is asked for it below before any screen is measured.
            gtk_window_resize(window, width, height);
            // An exact match, which relies on the web view filling the whole content area of the
            // window.
            const std::string sized =
                "innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height);
            const std::string suffix =
                std::to_string(width) + "x" + std::to_string(height) + (dark ? "-dark" : "-light");
            if (!holds(main, sized.c_str()))
                failures.push_back(suffix + ": the window did not take the size");
            for (const auto& screen : screens) visit({main, shots, &failures}, screen, suffix);
        }
    }
}

// One long test, because each stage builds on the one before: the onboarding tour, onboarding
// finished, four accounts added, the main tour, the lock screen, the quick panel locked, the
// unlock, the quick panel open. Broken screens are collected and reported together at the end; a
// stage that the rest depends on ends the run early.
TEST(Screens, EveryScreenHoldsAtEverySizeLightAndDark) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    // Comes before build_program, so that whatever start-up looks up under HOME or the XDG
    // variables is found in an empty folder, not in the user's own.
    const fs::path home = zentoka::shell_test::private_home("zentoka-screens");
    // Outside the private home, so the pictures are still there after that is removed. The folder
    // is not emptied first: a picture with the same label is replaced, and that of a renamed
    // screen stays.
    const fs::path shots = fs::path(ZENTOKA_ARTIFACTS) / "screens";
    fs::create_directories(shots);
    // The device-owner check answers yes at once, and copies stay off the display's clipboard,
    // which other tests share.
    auto auth = std::make_shared<platform::auth::ScriptedAuthenticator>();
    native::install({std::make_shared<platform::pasteboard::MemoryPasteboard>(), auth, nullptr, nullptr});
    std::vector<std::string> failures;

    // Declared before `built`, because locals go in reverse order and Program's destructor still
    // stops and resets the core through this variable.
    std::shared_ptr<Core> core;
    // `whole` stays false: there is no hot-key plug-in and no window-event handler, so the quick
    // panel is opened by calling toggle_quick directly.
    auto built = zentoka::shell_test::build_program(core, "zentokascreens");
    ASSERT_TRUE(built.has_value()) << built.error();
    const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App&) {
        WebKitWebView* main = shell.web_view("main");
        // Gives the reason and ends the loop. The recorded reason is what fails the test, since
        // the exit status can still be 0.
        const auto quit = [&](const char* why) {
            failures.emplace_back(why);
            shell.quit();
        };
        // Twice the usual limit, as this wait also covers the first load of the page.
        if (!holds(main, "!!$('.onboarding-card')", 30s)) return quit("no onboarding screen");
        tour(shell, kOnboarding, shots, failures);

        // The lock on, and the accounts with the long names, the group with the long name.
        const Visit in_main{main, shots, &failures};
        // The same cards as in the tour, this time through to the end. The switch on the last card
        // is turned off on the way, so the main window comes up without the lock; the test turns
        // it on itself further down.
        if (!take(in_main,
                  {{"press('.route-choice', 'はじめての方')",
                    "$('.onboarding-card')?.dataset.step === 'intro'"},
                   {"press('.onboarding-card .button', '次へ')",
                    "$('.onboarding-card')?.dataset.step === 'backup'"},
                   {"press('.onboarding-card .button', 'あとで')",
                    "$('.onboarding-card')?.dataset.step === 'lock'"},
                   {"press('.onboarding-card [role=switch]')",
                    "$('.onboarding-card [role=switch]').ariaChecked === 'false'"},
                   {"press('.onboarding-card .button', 'はじめる')", "!!$('.shell')"}},
                  "onboarding")) {
            return quit("onboarding did not finish");
        }
        // dump() writes each name as a quoted and escaped JSON string, which is also a valid
        // JavaScript literal. The awaits matter: the group's id is needed by the accounts in it,
        // and the first account's id by the update that gives it a website and a two-line note, so
        // that its detail pane has more fields to show.
        const std::string add =
            "(async () => {"
            "const group = await (await call('add_group', {name: " +
            nlohmann::json(kLongGroup).dump() +
            ", color: 'teal'})).json();"
            "const add = (issuer, params, groupId = null) => call('add_manual', {input: {issuer, "
            "accountName: 'someone.with.a.long.address@example.com', secret: "
            "'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', groupId, params}});"
            "const totp = (digits) => ({kind: 'totp', algorithm: 'SHA1', digits, period: 30, counter: "
            "0});"
            "const id = await (await add(" +
            nlohmann::json(kLongIssuer).dump() +
            ", totp(6), group.id)).json();"
            "await call('update_account', {id, patch: {website: 'accounts.example.com', note: "
            "'復旧コードは金庫の中。\\n二行目のメモ'}});"
            "await add('Eight Digits', totp(8));"
            "await add('Counter', {kind: 'hotp', algorithm: 'SHA1', digits: 6, period: 30, counter: 0});"
            "await add(" +
            nlohmann::json(kUnbroken).dump() + ", totp(6), group.id);})()";
        // The action returns while its calls are still under way, so the fourth row is the sign
        // that all of them went through. If one fails, the rows stay short of four and the wait
        // runs out.
        if (!take(in_main, {{add.c_str(), "$$('.rows .row').length === 4"}}, "accounts")) {
            return quit("the accounts did not show");
        }
        // 25 screens in six rounds, 150 visits.
        tour(shell, kMain, shots, failures);

        // The lock screen at rest: while the machine cannot be asked, it does not prompt by
        // itself; the quick panel shows its compact form. The lock is turned on only now, so
        // the tour above, however slow, never meets the auto-lock.
        {
            // Locked by the command only: a window of this display that takes the focus
            // while the panel comes and goes must not lock the app again after the unlock.
            auto lock = core->lock.lock();
            // Written through a guard that is released at the closing brace, before the page's
            // lock command needs the same state. The time below is in seconds, so one hour.
            lock->lock_enabled = true;
            lock->auto_lock_secs = 3600;
        }
        // Has to come before the lock: the scripted check says yes at once, so a lock screen that
        // prompted by itself would be gone before its picture was taken.
        auth->set_available(false);
        // Nothing to leave: the app stays locked through all six rounds, and from the second on
        // the state already holds when it is asked for.
        tour(shell, {{"lock-screen", {{"call('lock', {})", "!!$('.lock-screen') && !$('.shell')"}}}}, shots,
             failures);
        WebKitWebView* quick = shell.web_view("quick");
        const Visit in_quick{quick, shots, &failures};
        // The quick panel is visited at its own size only, so the suffix is just the scheme, as in
        // "quick-locked-dark".
        const auto each_scheme = [&](const std::vector<Screen>& screens) {
            for (const bool dark : {false, true}) {
                g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                             dark ? TRUE : FALSE, nullptr);
                // A toggle, so it opens the panel only if it is closed. Each pass therefore has to
                // end with the second toggle below.
                toggle_quick(shell);
                // All screens of a pass share one opening of the panel, and a later one starts
                // from what the earlier one left in it.
                for (const auto& screen : screens) visit(in_quick, screen, dark ? "dark" : "light");
                // Dismissed, and hidden once its closing has played: the next press opens
                // it afresh.
                toggle_quick(shell);
                // Waits for the window to be really hidden, so the opening toggle of the next pass
                // does not meet a panel that is still closing.
                if (!wait_until([&] { return !shell.window_visible("quick"); }, 10s)) {
                    failures.emplace_back("the quick panel did not close");
                }
            }
        };
        // Both steps only wait: first for the panel to reach its full size, then for the lock
        // screen inside it.
        each_scheme({{"quick-locked", {{"true", kQuickOpen}, {"true", "!!$('.lock-screen')"}}}});
        // Must precede the press on the unlock button, which needs the check to be available to
        // get its yes.
        auth->set_available(true);
        // Pressed in the main window, yet it also opens the quick panel: the next visits expect
        // the account rows there.
        if (!take(in_main, {{"press('.lock-screen .unlock-button')", "!!$('.shell') && !$('.lock-screen')"}},
                  "unlock")) {
            return quit("no unlock");
        }
        // "xxxx" occurs only in the unbroken issuer, so 4 rows become 1. The box then shrinks to
        // fit, and kQuickOpen is waited for again so that it is measured at its new height. The
        // dark pass expects 4 rows once more, so the search must be empty when the panel is
        // reopened.
        each_scheme({{"quick-open", {{"true", kQuickOpen}, {"true", "$$('.quick-row').length === 4"}}},
                     {"quick-search",
                      {{ZENTOKA_TYPE(".quick-search input", "xxxx"), "$$('.quick-row').length === 1"},
                       {"true", kQuickOpen}}}});
        shell.quit();
    });
    // EXPECT and not ASSERT, so that a bad status still lets the findings be printed and the home
    // be removed.
    EXPECT_EQ(status, 0);
    // The lambda is called on the spot, and only when the expectation fails, since the streamed
    // message is not evaluated otherwise.
    EXPECT_TRUE(failures.empty()) << [&] {
        std::string all;
        for (const auto& f : failures) all += f + "\n";
        return all;
    }();
    std::printf("pictures: %s\n", shots.c_str());
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell
