/*
 * Sets, clears and previews account icons. The picture, symbol and clear commands all end in
 * store_icon(), which writes the icon under the store lock, releases it and then calls changed().
 * A failed check or conversion returns before that, leaving the stored icon as it was. The preview
 * command stores nothing.
 */
#include "commands/icons.hpp"

#include <optional>
#include <string>

#include "core.hpp"
#include "picture.hpp"
#include "symbol_icon.hpp"

namespace zentoka::commands {

namespace {

// Accepts tab and bytes 32 to 126; an "é" sent as UTF-8 starts with byte 195 and is refused. An
// empty text passes.
bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

// Every check and all picture work is done before this: the icon is written in one step.
Outcome store_icon(Call& call, std::string_view id, const std::optional<std::string>& icon) {
    {
        auto store = call.core->store.lock();
        if (auto written = store->set_icon(id, icon); !written) return std::unexpected(db(written.error()));
    }
    changed(*call.core, call.host);
    return nullptr;
}

}  // namespace

// The body carries the raw picture, so the account id has to travel in a header; it is checked
// before the picture is decoded.
Outcome set_icon(Call& call) {
    const auto& headers = call.request.headers;
    auto header = headers.find("x-account-id");
    if (header == headers.end() || !visible_ascii(header->second)) return fail(Error::BadRequest);
    const std::string id = header->second;
    auto bytes = raw_bytes(call.request);
    if (!bytes) return std::unexpected(bytes.error());
    auto png = picture::square_icon_png(*bytes);
    if (!png) return std::unexpected(picture::text(png.error()));
    return store_icon(call, id, picture::png_data_url(*png));
}

// An empty optional stands for no icon.
Outcome clear_icon(Call& call) { return store_icon(call, call.args.text(0), std::nullopt); }

Outcome symbol_icons(Call& call) {
    const std::string& color = call.args.text(0);
    nlohmann::ordered_json previews = nlohmann::ordered_json::array();
    for (std::string_view symbol : symbol_icon::SYMBOLS) {
        auto url = symbol_icon::data_url(symbol, color);
        // One tile that fails ends the whole answer, so a partial list is never returned.
        if (!url) return std::unexpected(symbol_icon::text(url.error()));
        nlohmann::ordered_json preview = nlohmann::ordered_json::object();
        preview["symbol"] = symbol;
        preview["url"] = std::move(*url);
        previews.push_back(std::move(preview));
    }
    return previews;
}

Outcome set_symbol_icon(Call& call) {
    auto url = symbol_icon::data_url(call.args.text(1), call.args.text(2));
    if (!url) return std::unexpected(symbol_icon::text(url.error()));
    return store_icon(call, call.args.text(0), std::move(*url));
}

}  // namespace zentoka::commands
