// Pasting links, scanning pictures and the screen, importing files, and the drafts they hold,
// driven through the dispatcher with a host double and a fake capture tool.

#include "commands/scan.hpp"
#include "mock/release.hpp"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "importer.hpp"
#include "mock/host.hpp"
#include "mock/transfer_link.hpp"
#include "mock/vault.hpp"
#include "runtime.hpp"
#include "secure_memory.hpp"
#include "text.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// ---- Watching one freed block: tells whether a draft's secret was zero when it was released.

namespace {
// Address of the block under watch, or null for none. Tests store it last, after the size and the
// -1, so a release that matches the address finds the other two already set for it.
std::atomic<const void*> watched_block{nullptr};
// Bytes to inspect, taken from the secret's size() and not from the capacity of its block. The
// secret of LINK_A is 16 base32 letters, so 16 * 5 / 8 = 10 bytes are checked.
std::atomic<std::size_t> watched_size{0};
std::atomic<int> watched_zeroed{-1};  // -1 not freed yet, 0 freed holding data, 1 freed zeroed

// Runs inside operator delete and the secret allocator's release hook, so it must not allocate or
// throw. It has to be called while the block is still allocated, since it reads the bytes. It
// matches the exact start address, which is what data() gives for a secret with a block of its
// own.
void check_freed(const void* p) noexcept {
    if (p == nullptr || p != watched_block.load()) return;
    const auto* bytes = static_cast<const unsigned char*>(p);
    bool zero = true;
    for (std::size_t i = 0; i < watched_size.load(); ++i) zero = zero && bytes[i] == 0;
    watched_zeroed = zero ? 1 : 0;
    // Disarms after the first match. The allocator may hand out the same address again, and the
    // release of that later block would otherwise overwrite the result.
    watched_block = nullptr;
}

// Secrets live in blocks of their own allocator; ordinary buffers go through operator delete.
const bool watching_secret_blocks = [] {
    // Runs as a side effect of initialising a namespace-scope constant, so the hook is in place
    // before main starts the tests. The constant's value has no meaning. The lambda captures
    // nothing and drops the size, because check_freed uses watched_size instead.
    zentoka::secure_memory::watch_releases([](const void* p, std::size_t) noexcept { check_freed(p); });
    return true;
}();
}  // namespace

// Kept out of line so the compiler does not pair a visible malloc with a visible new.
[[gnu::noinline]] void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // has to answer a real pointer even for size 0. Asking for one byte avoids that.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Replaced together with operator new: memory from malloc must go back through free. The check
// comes first because the bytes may not be read after free.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    check_freed(p);
    std::free(p);
}
// The compiler may choose this sized form when it knows the size of the object, so it must do the
// same check and the same free as the unsized one.
[[gnu::noinline]] void operator delete(void* p, std::size_t /*size*/) noexcept {
    check_freed(p);
    std::free(p);
}

namespace zentoka {
namespace {

namespace fs = std::filesystem;
using commands::Reply;
using commands::Request;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view RAW_TYPE = "application/octet-stream";

// Has an issuer parameter and leaves digits and period out. LINK_B has no issuer parameter, so its
// expected issuer "Bank" comes from the label before the colon, and it sets digits and a counter
// away from the usual values.
const std::string LINK_A = "otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV&issuer=Shop";
const std::string LINK_B = "otpauth://hotp/Bank:alice?secret=GEZDGNBVGY3TQOJQ&counter=5&digits=8";

// ---- Transfer links.

struct Transfer {
    // Raw bytes, not base32: transfer_link puts them into the message as they stand.
    std::string secret = "0123456789";
    std::string name = "alice";
    std::string issuer = "Example";
    std::uint64_t algorithm = 1;  // SHA1; 4 (MD5) is skipped
};
// Builds the message by hand, so a test can choose values that a real export would not hold. Size
// and index are written as given and need not agree with how many links a test makes: size 3 with
// index 1 is one link that says it belongs to a set of three. With no accounts the message carries
// just the closing number fields, which a paste answers with "migrationEmpty".
std::string transfer_link(const std::vector<Transfer>& accounts, std::uint64_t size = 1,
                          std::uint64_t index = 0) {
    using test::transfer::bytes_field;
    using test::transfer::varint_field;
    std::string message;
    for (const Transfer& a : accounts) {
        // An account is a message of its own, wrapped as a length-prefixed field 1. Repeating
        // field 1 is how the format holds a list, and the order of the accounts is kept, which the
        // tests rely on when they look at items by position.
        message +=
            bytes_field(1, bytes_field(1, a.secret) + bytes_field(2, a.name) + bytes_field(3, a.issuer) +
                               varint_field(4, a.algorithm) + varint_field(5, 1) + varint_field(6, 2));
    }
    message += varint_field(2, 1) + varint_field(3, size) + varint_field(4, index);
    return test::transfer::link(message);
}

// ---- Pictures with QR codes.

std::vector<std::uint8_t> qr_png(const std::vector<std::string>& texts, int width = 420, int height = 260) {
    // A white canvas with one byte per pixel, 255 for white and 0 for black. With no texts it
    // stays blank, which makes the picture for the "noQRCode" cases. The cast comes before the
    // product so that it is computed as size_t.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 255);
    int left = 20;
    for (const std::string& text : texts) {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        // The writer adds no white border, so the drawing has to leave it: 20 pixels at the left
        // and top and 30 between two codes. A reader needs that white space to find a code.
        writer.setMargin(0);
        // Asking for size 0 by 0 gives the smallest matrix, one cell per module. The scaling below
        // depends on that.
        const ZXing::BitMatrix m = writer.encode(text, 0, 0);
        constexpr int scale = 3;
        for (int y = 0; y < m.height(); ++y) {
            for (int x = 0; x < m.width(); ++x) {
                if (!m.get(x, y)) continue;
                // Walks the 3 by 3 pixels of one module with a single counter: d % 3 is the column
                // and d / 3 the row, so d = 5 is column 2 of row 1.
                for (int d = 0; d < scale * scale; ++d) {
                    const int px = left + x * scale + d % scale, py = 20 + y * scale + d / scale;
                    // Pixels beyond the canvas are dropped. Without the width test they would land
                    // at the start of the next row. A code that does not fit is therefore cut, so
                    // longer or more texts need a larger width or height.
                    if (px < width && py < height) pixels[static_cast<std::size_t>(py) * width + px] = 0;
                }
            }
        }
        left += m.width() * scale + 30;
    }
    VIPS_INIT("scan_test");
    // The image refers to the memory of `pixels` without copying it, so the vector must stay alive
    // and unchanged until write_to_buffer has produced the PNG.
    vips::VImage image =
        vips::VImage::new_from_memory(pixels.data(), pixels.size(), width, height, 1, VIPS_FORMAT_UCHAR);
    // libvips allocates this buffer and leaves it to the caller. The bytes are copied into a
    // vector first, then the buffer goes back with g_free, the counterpart of the GLib allocation.
    void* buffer = nullptr;
    size_t size = 0;
    image.write_to_buffer(".png", &buffer, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                    static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

// Request bodies are strings. Building from the iterator range keeps zero bytes, at which a C
// string would end.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A file that cannot be opened gives an empty string and no error. Tests that need the content
// must check for that themselves, as the encrypted import test does.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A host whose main thread is a thread of its own, and which notes window calls in the same
// log as the capture tool, so their order can be checked.
class MainThreadHost : public test::FakeHost {
public:
    // The thread starts inside the initialiser list and uses the mutex, the queue and the stop
    // flag at once. This works because thread_ is declared after them and members are initialised
    // in declaration order.
    explicit MainThreadHost(fs::path log) : log_(std::move(log)), thread_([this] { loop(); }) {}
    // Sets the flag under the mutex so the loop cannot miss it between testing its condition and
    // going to sleep. The join has to finish before the members the loop uses are destroyed.
    // Functions still queued are run first.
    ~MainThreadHost() override {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Queues the function and returns without waiting for it. Functions run one at a time in the
    // order they were queued, so the log shows window calls in the order they were asked for.
    void run_on_main(std::function<void()> fn) override {
        {
            std::lock_guard hold(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_all();
    }
    // Writes the log line before passing the call on, as do show_window and focus_window. The
    // check in note() makes a test fail when one of these is called from another thread.
    void hide_window(std::string_view label) override {
        note("hide " + std::string(label));
        FakeHost::hide_window(label);
    }
    void show_window(std::string_view label) override {
        note("show " + std::string(label));
        FakeHost::show_window(label);
    }
    void focus_window(std::string_view label) override {
        note("focus " + std::string(label));
        FakeHost::focus_window(label);
    }
    [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // Opens the file in append mode for one line and closes it again, so the line is on file
    // before the window call goes on. The capture script appends to the same file from another
    // process, and the tests compare the mixed order of both.
    void note(const std::string& line) {
        EXPECT_TRUE(on_main_thread()) << line << " off the main thread";
        std::ofstream(log_, std::ios::app) << line << "\n";
    }
    void loop() {
        std::unique_lock hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
            // The wait ends with an empty queue only when stop_ is set, so stopping drains the
            // queue first: with two functions waiting, both run before the thread leaves.
            if (queue_.empty()) return;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            // The mutex is free while the function runs. A function that calls run_on_main itself
            // would otherwise wait for a mutex its own thread holds.
            hold.unlock();
            fn();
            hold.lock();
        }
    }

    fs::path log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    // Must stay the last member: it is started during construction and its loop uses the members
    // above.
    std::thread thread_;
};

// Gives a test its own directory, vault, host and capture script. Requests go through post(),
// which hands back a future; send() waits for that future, and ok() turns a good reply into JSON.
// Tests that must act while a command is still running, such as locking in the middle of a scan,
// use post() directly.
class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT inside a helper returns from the helper alone. The wrapper stops the
        // setup here as well, so that it does not go on without a directory or a vault.
        ASSERT_NO_FATAL_FAILURE(test::make_temp_dir("scantest", dir_));
        fs::create_directories(dir_ / "tmp");
        ASSERT_NO_FATAL_FAILURE(test::open_vault(dir_, core_, dir_ / "tmp"));
        host_ = std::make_unique<MainThreadHost>(dir_ / "log");

        // Display n shows `dir/display-n.png` when it exists and fails otherwise. With a file
        // `hold` present the tool waits for `go` after telling it started.
        const fs::path tool = dir_ / "capture";
        const std::string d = dir_.string();
        // The script logs its display number, $5, before anything can fail, so the log also shows
        // the attempt on a display that has no picture. $6 is the file the scan expects the
        // capture in. The stream is a temporary, closed at the end of the statement, so the script
        // is complete before it is used.
        std::ofstream(tool) << "#!/bin/sh\n"
                               "echo \"capture $5\" >> '"
                            << d << "/log'\n"
                            << "if [ -f '" << d << "/hold' ]; then touch '" << d
                            << "/started'; while [ ! -f '" << d << "/go' ]; do sleep 0.02; done; fi\n"
                            << "src='" << d << "/display-'\"$5\".png\n"
                            << "[ -f \"$src\" ] || exit 1\n"
                               "cp \"$src\" \"$6\"\n";
        // A file written through a stream has no execute permission, and the tool could not be
        // started without it.
        fs::permissions(tool, fs::perms::owner_all);
        commands::set_capture_tool(tool);
    }
    // The order matters: the host's destructor runs what is still queued and may write to the log,
    // so the directory that holds the log goes last.
    void TearDown() override {
        test::release(core_);
        host_.reset();
        fs::remove_all(dir_);
    }

    // Sets the two flags directly and does nothing else. Drafts stay as they are, unlike with
    // lock_now, which the tests call when they want the effects of locking.
    void set_lock(bool enabled, bool locked) {
        auto state = core_->lock.lock();
        state->lock_enabled = enabled;
        state->locked = locked;
    }
    // Writes the picture the fake tool copies for display n. Displays are counted from 1 without
    // gaps: a missing picture makes the tool fail there, and a scan takes that as the end of the
    // list.
    void screen(int n, const std::vector<std::string>& texts) {
        const auto png = qr_png(texts);
        std::ofstream(dir_ / ("display-" + std::to_string(n) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    // Takes the drafts lock for itself. Tests close the scope of their own guard before calling
    // this or sending a command that needs the drafts.
    std::size_t held() { return core_->drafts.lock()->size(); }

    std::future<Reply> post(std::string command, std::string body = "", std::string_view type = JSON_TYPE,
                            std::map<std::string, std::string> headers = {}) {
        // The promise is shared because it cannot be copied while a stored callback may have to
        // be, and because the answer can come after this method has returned. The callback keeps
        // it alive until then.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answer = promise->get_future();
        Request request{"main", std::move(command), std::string(type), std::move(body), std::move(headers)};
        EXPECT_TRUE(commands::dispatch(core_, *host_, std::move(request),
                                       [promise](Reply reply) { promise->set_value(std::move(reply)); }));
        return answer;
    }
    Reply send(std::string command, std::string body = "", std::string_view type = JSON_TYPE,
               std::map<std::string, std::string> headers = {}) {
        auto answer = post(std::move(command), std::move(body), type, std::move(headers));
        // A command that never answers becomes a failed reply after 20 seconds and does not hang
        // the whole run. The text differs from the errors the tests expect, so it shows up as a
        // mismatch.
        if (answer.wait_for(20s) != std::future_status::ready) return Reply::error("<no answer>");
        return answer.get();
    }
    // Records a failure with the error text when the reply is an error and then answers a null
    // value, so an error text is not parsed as JSON.
    Json ok(const Reply& reply) {
        EXPECT_TRUE(reply.ok) << reply.body;
        return reply.ok ? Json::parse(reply.body) : Json();
    }
    // Builds the body through the JSON library, so quotes, backslashes and line breaks in the text
    // are escaped.
    Reply paste(const std::string& text) { return send("parse_text", Json{{"text", text}}.dump()); }
    Reply import(const std::string& bytes, std::map<std::string, std::string> headers = {}) {
        return send("import_file", bytes, RAW_TYPE, std::move(headers));
    }

    // Writes the row straight into the store, past the commands, so names can be kept with odd
    // spaces and letter case. The three values are bound, the other columns are fixed.
    void add_account(std::string_view id, std::string_view issuer, std::string_view account) {
        auto statement = core_->store.lock()->prepare(
            "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
            "group_id, favorite, color, note, website, icon, sort_order, created_at, last_used_at, "
            "updated_at) VALUES (?, ?, ?, 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, 0, 100, "
            "NULL, 100)");
        ASSERT_TRUE(statement);
        statement->bind(1, id).bind(2, issuer).bind(3, account);
        ASSERT_TRUE(statement->run());
    }

    fs::path dir_;
    std::shared_ptr<Core> core_;
    std::unique_ptr<MainThreadHost> host_;
};

// ---- parse_text

TEST_F(Scan, PastedLinkIsHeldAsOneDraft) {
    Reply reply = paste(LINK_B);
    ASSERT_TRUE(reply.ok) << reply.body;
    // Both members, in this order, and never the secret.
    const Json answer = Json::parse(reply.body);
    // The id differs on each run, so it is read out first and the expected body is built around
    // it. Comparing the whole body checks the order of members and also that nothing extra, such
    // as the secret, is sent.
    const std::string id = answer["drafts"][0]["draftId"];
    EXPECT_EQ(reply.body,
              R"({"drafts":[{"draftId":")" + id +
                  R"(","issuer":"Bank","accountName":"alice","params":{"kind":"hotp","algorithm":"SHA1",)"
                  R"("digits":8,"period":30,"counter":5}}],"migration":null})");
    // 32 hex digits and 4 dashes make 36 characters. The version digit opens the third group, at
    // index 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(id.size(), 36U);
    EXPECT_EQ(id[14], '4');  // version 4
    EXPECT_EQ(id, text::ascii_lower(id));

    auto drafts = core_->drafts.lock();
    ASSERT_TRUE(drafts->contains(id));
    const Payload& payload = drafts->at(id);
    EXPECT_EQ(payload.issuer, "Bank");
    EXPECT_EQ(payload.secret, *otp::base32_decode("GEZDGNBVGY3TQOJQ"));
}

TEST_F(Scan, PasteFailuresAnswerTheirTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A row spoils one thing in an otherwise plain link, so the error can be traced to it. The
    // last row is a well-formed transfer link without accounts, which has an error of its own,
    // apart from a link that cannot be read.
    const Case cases[] = {
        {"hello", "notOtpAuth"},
        {"otpauth://steam/x?secret=JBFHX9CSUMMI2IFV", "unsupportedType"},
        {"otpauth://totp/x", "missingSecret"},
        {"otpauth://totp/x?secret=JBSW", "invalidSecret"},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5", "unsupportedAlgorithm"},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=9", "unsupportedDigits"},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0", "unsupportedPeriod"},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV", "missingCounter"},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=x", "invalidCounter"},
        {"otpauth-migration://offline", "migrationInvalid"},
        {"otpauth-migration://offline?data=%%%", "migrationInvalid"},
        {transfer_link({}), "migrationEmpty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reply reply = paste(c.text);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.error);
    }
    EXPECT_EQ(held(), 0U);
}

TEST_F(Scan, ParseErrorTextsFollowTheLinkErrorKinds) {
    // The position of a text is the numeric value of its LinkError, so the order must match the
    // enumeration. The loop runs over this list: a new kind is covered only once its text is added
    // here.
    const std::vector<std::string> texts = {"notOtpAuth",        "unsupportedType",      "missingSecret",
                                            "invalidSecret",     "unsupportedAlgorithm", "unsupportedDigits",
                                            "unsupportedPeriod", "missingCounter",       "invalidCounter"};
    for (std::size_t kind = 0; kind < texts.size(); ++kind) {
        EXPECT_EQ(commands::parse_error(static_cast<otp::LinkError>(kind)), texts[kind]);
    }
}

TEST_F(Scan, PastedTransferLinkAnswersAMigrationView) {
    Transfer md5;
    md5.name = "old";
    md5.algorithm = 4;
    // One good account and one with an unsupported algorithm: the second is listed as skipped and
    // does not fail the link. Size 3 and index 1 are repeated from the link, while batchesRead
    // counts the links given, here 1.
    Reply reply = paste(transfer_link({Transfer{}, md5}, 3, 1));
    const Json answer = ok(reply);
    EXPECT_TRUE(answer["drafts"].empty());
    const Json& view = answer["migration"];
    EXPECT_EQ(view["format"], "googleAuthenticator");
    ASSERT_EQ(view["items"].size(), 1U);
    EXPECT_EQ(view["items"][0]["issuer"], "Example");
    EXPECT_EQ(view["items"][0]["accountName"], "alice");
    EXPECT_EQ(view["items"][0]["duplicate"], false);
    EXPECT_EQ(view["skipped"], Json::parse(R"([{"issuer":"Example","accountName":"old",)"
                                           R"("reason":"unsupportedAlgorithm"}])"));
    EXPECT_EQ(view["batchSize"], 3);
    EXPECT_EQ(view["batchIndex"], 1);
    EXPECT_EQ(view["batchesRead"], 1);
    // The member order of the view and its items.
    const auto ordered = nlohmann::ordered_json::parse(reply.body);
    // nlohmann::json sorts members by name, so `answer` cannot show the order they were sent in.
    // ordered_json keeps it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered["migration"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "items", "skipped", "batchSize", "batchIndex",
                                              "batchesRead"}));
    keys.clear();
    for (const auto& [key, value] : ordered["migration"]["items"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"draftId", "issuer", "accountName", "params", "duplicate"}));
    EXPECT_EQ(held(), 1U);
}

TEST_F(Scan, DuplicatesAreMarkedAgainstTheVaultOnly) {
    // The stored row holds the untidy names and the link the tidy ones. The test passes only if
    // the stored names are trimmed and folded too, and if É and é count as the same letter.
    add_account("a1", "  ÉCOLE ", "BOB\t");
    Transfer same;  // differs only in letter case (beyond ASCII) and surrounding spaces
    same.issuer = "école";
    same.name = "bob";
    Transfer fresh1;
    fresh1.issuer = "New";
    fresh1.name = "x";
    Transfer fresh2 = fresh1;  // same names, another secret: both stay, neither is a duplicate
    fresh2.secret = "abcdefghij";
    const Json view = ok(paste(transfer_link({same, fresh1, fresh2})))["migration"];
    ASSERT_EQ(view["items"].size(), 3U);
    EXPECT_EQ(view["items"][0]["duplicate"], true);
    EXPECT_EQ(view["items"][1]["duplicate"], false);
    EXPECT_EQ(view["items"][2]["duplicate"], false);
}

// ---- drafts_from: the texts of one picture or of the screen

TEST_F(Scan, DraftsFromDecodedTexts) {
    Transfer other;
    other.name = "carol";
    // Two links of one export of size 2, with different accounts. Read together they give two
    // items from two batches. batch0 given twice gives one item but still two batches, since links
    // are counted before equal accounts are merged.
    const std::string batch0 = transfer_link({Transfer{}}, 2, 0);
    const std::string batch1 = transfer_link({other}, 2, 1);
    struct Case {
        std::string name;
        std::vector<std::string> texts;
        std::string error;       // when it fails
        std::size_t drafts = 0;  // plain drafts held
        std::size_t items = 0;   // migration items held
        std::uint32_t batches = 0;
        // Index of the first link that could be read. In the row with a broken link before batch1
        // this is 1, as the broken one does not count.
        std::uint32_t index = 0;
    };
    const Case cases[] = {
        {"nothing found", {}, "noQRCode"},
        {"one link", {LINK_A}, "", 1},
        {"two links", {LINK_A, LINK_B}, "", 2},
        {"first valid, others fail", {LINK_A, "hello", "otpauth://totp/x"}, "", 1},
        {"all fail: the last error", {"otpauth://totp/x", "hello"}, "notOtpAuth"},
        {"two batches of one export", {batch0, batch1}, "", 0, 2, 2},
        {"a transfer link wins over links", {LINK_A, batch0}, "", 0, 1, 1},
        {"the same account in two links counts once", {batch0, batch0}, "", 0, 1, 2},
        {"failed transfer links are dropped", {"otpauth-migration://x", batch1}, "", 0, 1, 1, 1},
        {"every transfer link failed: the last failure",
         {"otpauth-migration://x", transfer_link({})},
         "migrationEmpty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one core, so drafts of the row before would spoil the counts of held
        // drafts.
        core_->drafts.lock()->clear();
        auto outcome = commands::drafts_from(*core_, c.texts);
        if (!c.error.empty()) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), c.error);
            EXPECT_EQ(held(), 0U);
            continue;
        }
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_EQ(outcome->drafts.size(), c.drafts);
        EXPECT_EQ(outcome->migration.has_value(), c.items > 0);
        if (outcome->migration) {
            EXPECT_EQ(outcome->migration->items.size(), c.items);
            EXPECT_EQ(outcome->migration->batches_read, c.batches);
            // Size and index come from the first link that was read.
            EXPECT_EQ(outcome->migration->batch_size, 2U);
            EXPECT_EQ(outcome->migration->batch_index, c.index);
        }
        // Plain drafts and migration items are held in the same map, so the sum must match. A
        // surplus would mean that drafts were kept which the answer does not mention.
        EXPECT_EQ(held(), c.drafts + c.items);
    }
}

TEST_F(Scan, MigrationViewOfNoBatches) {
    // Without batches there is no link to take size and index from, so the view falls back to size
    // 1 and index 0, with 0 batches read.
    auto view = commands::migration_view(*core_, "aegis", {});
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(commands::to_json(*view).dump(),
              R"({"format":"aegis","items":[],"skipped":[],"batchSize":1,"batchIndex":0,"batchesRead":0})");
}

// ---- scan_image

TEST_F(Scan, ScanImageAnswers) {
    struct Case {
        std::string name;
        std::string body;
        std::string_view type;
        std::string error;
        std::size_t drafts = 0;
    };
    const Case cases[] = {
        {"one code", as_text(qr_png({LINK_A})), RAW_TYPE, "", 1},
        {"two codes", as_text(qr_png({LINK_A, LINK_B})), RAW_TYPE, "", 2},
        {"the same code twice", as_text(qr_png({LINK_A, LINK_A})), RAW_TYPE, "", 1},
        {"no code", as_text(qr_png({})), RAW_TYPE, "noQRCode"},
        {"not a picture", "otpauth is not a picture", RAW_TYPE, "unreadableImage"},
        {"a picture cut short",
         [] {
             // Half of the file keeps the PNG signature at its start, so it still looks like a
             // picture and fails while its data is decoded. The expected answer is
             // "unreadableImage", not "noQRCode".
             std::string png = as_text(qr_png({LINK_A}));
             return png.substr(0, png.size() / 2);
         }(),
         RAW_TYPE, "unreadableImage"},
        {"a code that is no link", as_text(qr_png({"hello"})), RAW_TYPE, "notOtpAuth"},
        {"JSON instead of bytes", R"({"bytes":[1]})", JSON_TYPE, "badRequest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_->drafts.lock()->clear();
        Reply reply = send("scan_image", c.body, c.type);
        if (!c.error.empty()) {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.body, c.error);
            continue;
        }
        const Json answer = ok(reply);
        EXPECT_EQ(answer["drafts"].size(), c.drafts);
        EXPECT_TRUE(answer["migration"].is_null());
        EXPECT_EQ(held(), c.drafts);
    }
}

// ---- scan_screen

TEST_F(Scan, ScreenScanHidesMainCapturesEveryDisplayAndShowsMainAgain) {
    screen(1, {LINK_A});
    // LINK_A is on both displays and must count once. Drafts follow the order of first sight: Shop
    // from display 1, then Bank from display 2.
    screen(2, {LINK_B, LINK_A});
    const auto started = std::chrono::steady_clock::now();
    const Json answer = ok(send("scan_screen"));
    // A lower bound alone, so a slow machine cannot break it. It fails when the scan no longer
    // takes its time around hiding the window.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
    ASSERT_EQ(answer["drafts"].size(), 2U);
    EXPECT_EQ(answer["drafts"][0]["issuer"], "Shop");
    EXPECT_EQ(answer["drafts"][1]["issuer"], "Bank");
    // Display 3 has no picture, so the tool logs its line and fails. After two good captures that
    // ends the list and is no error, whereas a failure on display 1 makes the scan fail.
    EXPECT_EQ(read_file(dir_ / "log"), "hide main\ncapture 1\ncapture 2\ncapture 3\nshow main\nfocus main\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(Scan, ScreenScanFailuresStillShowMain) {
    struct Case {
        std::string name;
        // Entry i describes display i + 1. An empty list leaves no picture at all, so the very
        // first capture fails.
        std::vector<int> displays;  // displays holding LINK_A; 0 for one without a code
        std::string tool;           // replaces the fake tool when set
        std::string error;
    };
    const Case cases[] = {
        {"first display fails", {}, "", "screenCaptureFailed"},
        {"nothing on the screen", {0}, "", "noQRCode"},
        {"the tool cannot start", {1}, "no-such-tool", std::strerror(ENOENT)},
    };
    const fs::path fake = dir_ / "capture";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int n = 0; n <= 2; ++n) fs::remove(dir_ / ("display-" + std::to_string(n + 1) + ".png"));
        for (std::size_t i = 0; i < c.displays.size(); ++i) {
            screen(static_cast<int>(i) + 1,
                   c.displays[i] == 0 ? std::vector<std::string>{} : std::vector<std::string>{LINK_A});
        }
        // The tool path outlives a row, so the fake is set again for rows that name no tool of
        // their own.
        commands::set_capture_tool(c.tool.empty() ? fake : dir_ / c.tool);
        fs::remove(dir_ / "log");
        Reply reply = send("scan_screen");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.error);
        // Only the two ends of the log are compared, because the middle differs by row: a tool
        // that cannot start writes no capture line.
        const std::string log = read_file(dir_ / "log");
        EXPECT_TRUE(log.starts_with("hide main\n")) << log;
        EXPECT_TRUE(log.ends_with("show main\nfocus main\n")) << log;
        EXPECT_EQ(held(), 0U);
    }
}

// ---- import_file

TEST_F(Scan, ImportAnswersABareMigrationView) {
    Reply reply = import(read_file(ZENTOKA_TEST_DATA "/aegis_plain.json"));
    ASSERT_TRUE(reply.ok) << reply.body;
    const Json view = Json::parse(reply.body);
    EXPECT_EQ(view["format"], "aegis");
    ASSERT_EQ(view["items"].size(), 2U);
    EXPECT_EQ(view["items"][0]["issuer"], "Example");
    EXPECT_EQ(view["items"][1]["params"],
              Json::parse(R"({"kind":"hotp","algorithm":"SHA256","digits":8,"period":30,"counter":7})"));
    EXPECT_EQ(view["skipped"],
              Json::parse(R"([{"issuer":"Steam","accountName":"gamer","reason":"unsupportedType"}])"));
    EXPECT_EQ(view["batchSize"], 1);
    EXPECT_EQ(view["batchIndex"], 0);
    EXPECT_EQ(view["batchesRead"], 1);
    EXPECT_EQ(held(), 2U);
}

// Skipped entries past the listed ones are only counted, and the view says how many more there
// were; a view with none past the list has no such member.
TEST_F(Scan, ImportListsSoManySkippedAndCountsTheRest) {
    // "!" is not base32, so these lines are skipped as entries without a usable secret. LINK_A
    // after them is the one good account. The number of bad lines is taken from the importer's own
    // limit, so the remainder stays 7 when that limit changes.
    std::string text;
    for (std::size_t i = 0; i < importer::max_listed_skipped + 7; ++i) {
        text += "otpauth://totp/Shop:user" + std::to_string(i) + "?secret=!\n";
    }
    const Reply reply = import(text + LINK_A);
    const Json view = ok(reply);
    ASSERT_EQ(view["items"].size(), 1U);
    ASSERT_EQ(view["skipped"].size(), importer::max_listed_skipped);
    EXPECT_EQ(view["skipped"][0]["accountName"], "user0");
    EXPECT_EQ(view["moreSkipped"], 7);
    // The member comes last, after the members every view has.
    EXPECT_TRUE(reply.body.ends_with(R"("batchesRead":1,"moreSkipped":7})"))
        << reply.body.substr(reply.body.size() - 60);

    EXPECT_FALSE(ok(import(LINK_A)).contains("moreSkipped"));
}

// Drafts held at once are capped: a paste or an import that would pass the cap answers
// "tooManyDrafts" and holds nothing of its own; room made by discarding lets it through.
TEST_F(Scan, DraftsPastTheCapAreRefused) {
    {
        auto drafts = core_->drafts.lock();
        // Stops one short of the cap: with a cap of 100 this would hold 99 drafts. One free place
        // lets the test tell "one too many" from "exactly full".
        for (std::size_t i = 0; i + 1 < commands::max_held_drafts; ++i) {
            drafts->emplace("held-" + std::to_string(i), Payload{});
        }
    }
    const std::string two_links = std::string(LINK_A) + "\n" + std::string(LINK_B);
    // Two accounts need two places and one is free. The import is refused as a whole, so the count
    // must stay where it was and not grow by the one that would have fitted.
    Reply refused = import(two_links);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "tooManyDrafts");
    EXPECT_EQ(held(), commands::max_held_drafts - 1);

    // Takes the last free place: reaching the cap is allowed, passing it is not.
    ASSERT_TRUE(paste(LINK_A).ok);
    EXPECT_EQ(held(), commands::max_held_drafts);
    refused = paste(LINK_B);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "tooManyDrafts");
    EXPECT_EQ(held(), commands::max_held_drafts);

    // Two discards make exactly the room the two links need, so the same import now succeeds and
    // the count is back at the cap.
    ASSERT_TRUE(send("discard_draft", Json{{"draftId", "held-0"}}.dump()).ok);
    ASSERT_TRUE(send("discard_draft", Json{{"draftId", "held-1"}}.dump()).ok);
    EXPECT_EQ(ok(import(two_links))["items"].size(), 2U);
    EXPECT_EQ(held(), commands::max_held_drafts);
}

TEST_F(Scan, ImportFailuresAndThePasswordHeader) {
    const std::string sealed = read_file(ZENTOKA_TEST_DATA "/aegis_encrypted.json");
    // read_file answers an empty string for a missing file, and the rows below would then fail for
    // a misleading reason.
    ASSERT_FALSE(sealed.empty());
    using Headers = std::map<std::string, std::string>;
    struct Case {
        std::string name;
        std::string body;
        std::string_view type;
        Headers headers;
        std::string error;  // empty: answers the two accounts
    };
    // A missing, empty or unprintable password header leads to the same answer, a request for the
    // password with the format named after the colon. A printable but wrong one has its own error.
    // The header is percent-decoded, so correct%20horse stands for a password with a space.
    const Case cases[] = {
        {"no header", sealed, RAW_TYPE, {}, "importPasswordRequired:aegis"},
        {"empty header", sealed, RAW_TYPE, {{"x-import-password", ""}}, "importPasswordRequired:aegis"},
        {"header not printable ASCII counts as absent",
         sealed,
         RAW_TYPE,
         {{"x-import-password", "correct\x01horse"}},
         "importPasswordRequired:aegis"},
        {"wrong password", sealed, RAW_TYPE, {{"x-import-password", "wrong"}}, "importWrongPassword"},
        {"percent-encoded right password", sealed, RAW_TYPE, {{"x-import-password", "correct%20horse"}}, ""},
        {"not an export", "just some words", RAW_TYPE, {}, "importUnrecognized"},
        {"JSON instead of bytes", R"({"file":"x"})", JSON_TYPE, {}, "badRequest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_->drafts.lock()->clear();
        Reply reply = send("import_file", c.body, c.type, c.headers);
        if (c.error.empty()) {
            EXPECT_EQ(ok(reply)["items"].size(), 2U);
            EXPECT_EQ(held(), 2U);
        } else {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.body, c.error);
            EXPECT_EQ(held(), 0U);
        }
    }
}

// ---- the lock

TEST_F(Scan, GuardedCommandsAnswerLockedAndDiscardStillWorks) {
    // Puts a readable code on display 1, so the scan would succeed if it got past the guard. The
    // other bodies are valid as well, which leaves the lock as the one reason to refuse.
    screen(1, {LINK_A});
    set_lock(true, true);
    for (auto [command, body, type] : std::vector<std::tuple<std::string, std::string, std::string_view>>{
             {"parse_text", Json{{"text", LINK_A}}.dump(), JSON_TYPE},
             {"scan_image", as_text(qr_png({LINK_A})), RAW_TYPE},
             {"scan_screen", "", JSON_TYPE},
             {"import_file", read_file(ZENTOKA_TEST_DATA "/aegis_plain.json"), RAW_TYPE}}) {
        SCOPED_TRACE(command);
        Reply reply = send(command, body, type);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, "locked");
    }
    EXPECT_FALSE(fs::exists(dir_ / "log"));  // the screen scan did nothing: no hide, no capture
    EXPECT_EQ(held(), 0U);
    // Discarding takes data away and reveals nothing, so it is allowed while locked. An unknown id
    // is answered with null like a known one.
    Reply reply = send("discard_draft", R"({"draftId":"nope"})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
}

TEST_F(Scan, LockingEmptiesTheDraftsAndZeroesTheirSecrets) {
    set_lock(true, false);
    const std::string id = ok(paste(LINK_A))["drafts"][0]["draftId"];
    {
        // The guard lives in its own block, so the drafts are free again before lock_now has to
        // empty them. From then on the stored address is only compared, not used to reach the
        // secret.
        auto drafts = core_->drafts.lock();
        watched_size = drafts->at(id).secret.size();
        watched_zeroed = -1;
        watched_block = drafts->at(id).secret.data();
    }
    core_->lock_now(*host_);
    // Expecting 1 proves two things at once: the block was released, as the value would still be
    // -1 otherwise, and its bytes were zero at that moment.
    EXPECT_EQ(watched_zeroed.load(), 1);
    EXPECT_EQ(held(), 0U);
}

// The guard looked before the capture; the app locked while the screens were read. The scan
// must not leave drafts behind the lock.
TEST_F(Scan, ScreenScanFinishingAfterTheLockKeepsNoDraft) {
    set_lock(true, false);
    screen(1, {LINK_A, LINK_B});
    // Has to exist before the scan is posted, because the script looks for it once, right after
    // logging its line.
    std::ofstream(dir_ / "hold").put('\n');
    auto answer = post("scan_screen");
    // Waits up to 500 * 10 ms = 5 seconds for the script to report that it runs. Only then is the
    // scan known to be past the guard, so the lock falls between the guard and the storing of
    // drafts.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "started"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir_ / "started"));
    core_->lock_now(*host_);
    std::ofstream(dir_ / "go").put('\n');
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    Reply reply = answer.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "locked");
    EXPECT_EQ(held(), 0U);
    // The window must come back even though the scan is refused.
    EXPECT_TRUE(read_file(dir_ / "log").ends_with("show main\nfocus main\n"));
}

// The same for an import: its parsing waits behind a busy blocking pool while the app locks.
TEST_F(Scan, ImportFinishingAfterTheLockKeepsNoDraft) {
    set_lock(true, false);
    std::promise<void> release_pool;
    std::shared_future<void> pool_free = release_pool.get_future().share();
    // Has to be at least the number of threads in the blocking pool, so that no thread is left to
    // run the import's parsing before the lock engages.
    constexpr int POOL_THREADS = 16;
    for (int i = 0; i < POOL_THREADS; ++i) runtime::spawn_blocking([pool_free] { pool_free.wait(); });
    auto answer = post("import_file", read_file(ZENTOKA_TEST_DATA "/aegis_plain.json"), RAW_TYPE);
    std::this_thread::sleep_for(200ms);  // the task passes the guard and queues its parsing
    core_->lock_now(*host_);
    // Opens the pool after the app has locked. The import's parsing then runs with the lock on,
    // and its result must be refused.
    release_pool.set_value();
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    Reply reply = answer.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "locked");
    EXPECT_EQ(held(), 0U);
}

// Drafts held while the lock was engaging are dropped, zeroed, before the answer.
TEST_F(Scan, DraftsHeldJustAsTheAppLockedAreReleased) {
    set_lock(true, false);
    // Holds the drafts directly, without the dispatcher and its guard, to set up the state
    // release() is meant for.
    auto first = commands::hold(*core_, *otp::parse_uri(LINK_A));
    auto second = commands::hold(*core_, *otp::parse_uri(LINK_B));
    {
        auto drafts = core_->drafts.lock();
        watched_size = drafts->at(second.draft_id).secret.size();
        watched_zeroed = -1;
        watched_block = drafts->at(second.draft_id).secret.data();
    }
    // The unknown id checks that ids no longer held are passed over, as happens when the lock has
    // already emptied the drafts.
    commands::release(*core_, {first.draft_id, second.draft_id, "not-held"});
    EXPECT_EQ(watched_zeroed.load(), 1);
    EXPECT_EQ(held(), 0U);
}

// ---- discard_draft

TEST_F(Scan, DiscardRemovesTheDraftAndZeroesItsSecret) {
    // Two drafts, so the test can show that discarding one leaves the other held.
    const Json answer = ok(send("scan_image", as_text(qr_png({LINK_A, LINK_B})), RAW_TYPE));
    ASSERT_EQ(answer["drafts"].size(), 2U);
    const std::string id = answer["drafts"][0]["draftId"];
    {
        auto drafts = core_->drafts.lock();
        watched_size = drafts->at(id).secret.size();
        watched_zeroed = -1;
        watched_block = drafts->at(id).secret.data();
    }
    Reply reply = send("discard_draft", Json{{"draftId", id}}.dump());
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(watched_zeroed.load(), 1);
    EXPECT_EQ(held(), 1U);
    EXPECT_FALSE(core_->drafts.lock()->contains(id));
    // Again, and an id never held: null as well.
    EXPECT_EQ(send("discard_draft", Json{{"draftId", id}}.dump()).body, "null");
    EXPECT_EQ(send("discard_draft", R"({"draftId":""})").body, "null");
    EXPECT_EQ(held(), 1U);
}

// ---- the real capture tool on the X display

#ifdef ZENTOKA_CAPTURE_TOOL
TEST_F(Scan, ScreenScanFindsACodeDrawnOnTheDisplay) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ::Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(0);
    const ZXing::BitMatrix code = writer.encode(LINK_B, 0, 0);
    constexpr int scale = 5, side = 360;
    // Hides the fixture's screen() within this test; here it is the X screen number.
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // Keeps the window manager from moving or framing the window, so it stays at the position that
    // on_screen reads back.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    // Bottom left: clear of where the other tests' windows open on the shared display.
    const int top = std::max(0, DisplayHeight(display, screen) - side - 60);
    const ::Window window =
        XCreateWindow(display, RootWindow(display, screen), 60, top, side, side, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    commands::set_capture_tool(ZENTOKA_CAPTURE_TOOL);

    // Whether the screen shows the whole code: the other tests' windows on the shared display
    // may cover it for a while.
    const auto on_screen = [&] {
        // Reads the root window and not the test's own, because that gives what is really visible
        // there, including other windows on top.
        XImage* shot =
            XGetImage(display, RootWindow(display, screen), 60, top, side, side, AllPlanes, ZPixmap);
        if (shot == nullptr) return false;
        bool same = true;
        for (int y = 0; y < code.height() && same; ++y) {
            for (int x = 0; x < code.width() && same; ++x) {
                // Samples the middle of a module, where a pixel off at the edge does not matter:
                // module 3 starts at 40 + 3 * 5 = 55 and is read at 57. One mismatch ends both
                // loops.
                const unsigned long pixel =
                    XGetPixel(shot, 40 + x * scale + scale / 2, 40 + y * scale + scale / 2);
                same = (pixel == BlackPixel(display, screen)) == code.get(x, y);
            }
        }
        XDestroyImage(shot);
        return same;
    };
    Reply reply = Reply::error("not scanned");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!reply.ok && std::chrono::steady_clock::now() < deadline) {
        // Raised, cleared and drawn anew in each round, since X need not keep the content of a
        // window that was covered.
        XRaiseWindow(display, window);
        XClearWindow(display, window);
        for (int y = 0; y < code.height(); ++y) {
            for (int x = 0; x < code.width(); ++x) {
                if (code.get(x, y))
                    XFillRectangle(display, window, gc, 40 + x * scale, 40 + y * scale, scale, scale);
            }
        }
        // Waits until the server has carried out the drawing, so the read-back that follows sees
        // the finished code.
        XSync(display, False);
        if (on_screen()) {
            // A window may still slide over the code between the check and the capture. The scan
            // then fails and the loop tries again until the deadline.
            reply = send("scan_screen");
        } else {
            std::this_thread::sleep_for(50ms);  // until the window over it has gone
        }
    }
    // X resources are given back before the checks below, because a failed ASSERT leaves the test
    // at once.
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    const Json answer = ok(reply);
    ASSERT_EQ(answer["drafts"].size(), 1U);
    EXPECT_EQ(answer["drafts"][0]["issuer"], "Bank");
    EXPECT_EQ(held(), 1U);
}
#endif

}  // namespace
}  // namespace zentoka
