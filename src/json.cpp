#include "json.hpp"

#include <set>
#include <vector>

#include "secure_memory.hpp"

namespace zentoka::json {

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
    // The member names seen so far in each object that is still open, innermost last.
    std::vector<std::set<std::string>> open_objects;
    std::string failure;

    const nlohmann::json::parser_callback_t check = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (!failure.empty()) return false;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                if (static_cast<std::size_t>(depth) >= MAX_DEPTH) {
                    failure = "JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
                    return false;
                }
                if (event == Event::object_start) open_objects.emplace_back();
                break;
            case Event::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Event::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                    failure = "repeated member \"" + parsed.get<std::string>() + "\" in a JSON object";
                    return false;
                }
                break;
            default:
                break;
        }
        return true;
    };

    // The parser's own buffers hold each string it reads (a link, a key) and are freed unwiped.
    const secure_memory::WipeFreed wipe;
    try {
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), check);
        if (!failure.empty()) return std::unexpected(failure);
        return value;
    } catch (const nlohmann::json::parse_error& error) {
        if (!failure.empty()) return std::unexpected(failure);
        // nlohmann's own message quotes the last token read, which may be part of a secret.
        return std::unexpected("invalid JSON at byte " + std::to_string(error.byte));
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string("invalid JSON"));
    }
}

}  // namespace zentoka::json
