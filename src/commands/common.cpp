/*
 * Holds what command bodies share: zeroing the texts of a call, turning database errors into page
 * errors, reading a raw body and storing a new row order. The destructors of Args and Call do the
 * zeroing, so it also happens when a command returns early with an error.
 */
#include "commands/common.hpp"

#include "backup/mod.hpp"
#include "core.hpp"
#include "host.hpp"
#include "secret.hpp"

namespace zentoka::commands {

void cleanse_texts(nlohmann::json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        cleanse(text.data(), text.size());
    } else if (value.is_structured()) {
        // Iterating an object yields its values, so member names are left as they are.
        for (auto& item : value) cleanse_texts(item);
    }
}

void cleanse_texts(nlohmann::ordered_json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        cleanse(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& item : value) cleanse_texts(item);
    }
}

// Moving an Args empties its vector, so the moved-from object has nothing left to zero and the new
// owner does it. Dispatch relies on this to wipe the arguments before it replies.
Args::~Args() {
    for (auto& value : values_) {
        if (auto* text = std::get_if<std::string>(&value)) {
            cleanse(text->data(), text->size());
        } else if (auto* maybe = std::get_if<std::optional<std::string>>(&value); maybe && *maybe) {
            cleanse((*maybe)->data(), (*maybe)->size());
        } else if (auto* texts = std::get_if<std::vector<std::string>>(&value)) {
            for (auto& item : *texts) cleanse(item.data(), item.size());
        } else if (auto* record = std::get_if<nlohmann::json>(&value)) {
            cleanse_texts(*record);
        }
    }
}

Call::~Call() {
    cleanse(request.body.data(), request.body.size());
    for (auto& [name, value] : request.headers) cleanse(value.data(), value.size());
}

std::string db(const DbError& /*error*/) { return std::string(text(Error::Storage)); }

// The comparison is exact, so a content type with parameters appended is refused too. The result
// is a copy that outlives the request's own zeroing.
std::expected<std::vector<std::uint8_t>, std::string> raw_bytes(const Request& request) {
    if (request.content_type != "application/octet-stream") return fail(Error::BadRequest);
    return std::vector<std::uint8_t>(request.body.begin(), request.body.end());
}

Outcome reorder_rows(Call& call, std::string_view update, const std::function<void(Statement&)>& bind_more) {
    Core& core = *call.core;
    {
        auto store = core.store.lock();
        const auto& ids = call.args.texts(0);
        auto reordered = store->transaction([&]() -> DbResult<void> {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                auto statement = store->prepare(update);
                if (!statement) return std::unexpected(statement.error());
                // Places count from 0: for the list b, a the row b gets 0 and a gets 1. An id
                // listed twice is updated twice, and its later place stands.
                statement->bind(1, std::string_view(ids[i])).bind(2, static_cast<std::int64_t>(i));
                if (bind_more) bind_more(*statement);
                if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
            }
            return {};
        });
        if (!reordered) return std::unexpected(db(reordered.error()));
    }
    // The store's lock ended with the block above. changed() may publish on this thread, and it
    // runs for an empty list as well.
    changed(core, call.host);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace zentoka::commands
