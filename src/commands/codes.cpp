/*
 * Turns an account's parameters and secret into its current one-time code, either as a CodeView or
 * as JSON text appended to the caller's buffer. Both routes split a clock reading into time steps
 * with the same arithmetic, and their fields and key order have to stay in agreement.
 * Counter-based accounts leave the clock out and have no next code or time left. The reading is
 * passed in, so a whole list can be computed for one instant.
 */
#include "commands/codes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "core.hpp"
#include "native.hpp"
#include "otp.hpp"
#include "store.hpp"

namespace zentoka::commands {

nlohmann::ordered_json to_json(const CodeView& view) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = view.id;
    out["code"] = view.code;
    out["next"] = view.next ? nlohmann::ordered_json(*view.next) : nlohmann::ordered_json(nullptr);
    out["period"] = view.period;
    out["remainingMs"] =
        view.remaining_ms ? nlohmann::ordered_json(*view.remaining_ms) : nlohmann::ordered_json(nullptr);
    return out;
}

Millis now_ms() { return static_cast<Millis>(unix_ms(native::imp::clock()->wall_now())); }

namespace {

void append_number(std::string& out, std::uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run
    // out of room. It writes no terminator, hence the append by range.
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

}  // namespace

void write_code(std::string& out, const CodeRow& row, const Secret& secret, Millis now) {
    const Params& params = row.params;
    otp::HmacKey& key = otp::HmacKey::of(secret, params.algorithm);
    out += "{\"id\":";
    // Quoted and escaped when the row was read, so no quotes are added here.
    out += row.id_json;
    out += ",\"code\":\"";
    if (params.kind == Kind::Hotp) {
        out += key.code(params.counter, params.digits);
        out += "\",\"next\":null,\"period\":0,\"remainingMs\":null}";
        return;
    }
    // As in code_for: a damaged row with period 0 gets a step of 1.
    const Millis step = std::max<std::uint32_t>(params.period, 1);
    const Millis seconds = now / 1000;
    out += key.code(static_cast<std::uint64_t>(seconds / step), params.digits);
    out += "\",\"next\":\"";
    // With period 30 at 59 s the current step is 59 / 30 = 1 and this one 89 / 30 = 2. With period
    // 0 nothing is added, so the current code is repeated.
    out += key.code(static_cast<std::uint64_t>((seconds + params.period) / step), params.digits);
    out += "\",\"period\":";
    append_number(out, params.period);
    out += ",\"remainingMs\":";
    const Millis window = step * 1000;
    append_number(out, static_cast<std::uint64_t>(window - now % window));
    out += '}';
}

CodeView code_for(const Account& account, std::span<const std::uint8_t> secret, Millis now) {
    const Params& params = account.params;
    CodeView view;
    view.id = account.id;
    if (params.kind == Kind::Hotp) {
        view.code = otp::hotp(secret, params.counter, params.digits, params.algorithm);
        return view;
    }
    // Writers keep a time-based period at 1 or more; a damaged row with 0 still gets a step of 1
    // rather than a division by zero.
    const Millis step = std::max<std::uint32_t>(params.period, 1);
    const Millis seconds = now / 1000;
    view.code =
        otp::hotp(secret, static_cast<std::uint64_t>(seconds / step), params.digits, params.algorithm);
    view.next = otp::hotp(secret, static_cast<std::uint64_t>((seconds + params.period) / step), params.digits,
                          params.algorithm);
    view.period = params.period;
    const Millis window = step * 1000;
    // At 59,000 ms with period 30 this is 30,000 - 29,000 = 1,000. Exactly on a boundary it is the
    // whole window, never 0.
    view.remaining_ms = static_cast<std::uint64_t>(window - now % window);
    return view;
}

}  // namespace zentoka::commands
