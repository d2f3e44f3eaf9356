#include "published_list.hpp"

#include "file_read.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include <nlohmann/json.hpp>

namespace zentoka::autofill_ext {
namespace {

// Reads the list as the parser walks it, straight into entries: the text is the only other
// copy of the data that exists at once. Refuses exactly what a strict decoding of the whole
// document into objects refuses; a repeated member counts with its last value, as there.
class EntryReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<AutoFillEntry> entries;

    bool finished() const { return done_; }

    bool null() override { return scalar(Value::other); }
    bool boolean(bool value) override {
        flag_ = value;
        return scalar(Value::boolean);
    }
    bool number_integer(number_integer_t value) override {
        number_ = value;
        return scalar(Value::integer);
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (value > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Value::other);
        number_ = static_cast<std::int64_t>(value);
        return scalar(Value::integer);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value::other); }
    bool string(string_t& value) override {
        text_ = &value;
        return scalar(Value::text);
    }
    bool binary(binary_t&) override { return scalar(Value::other); }

    bool start_object(std::size_t) override {
        if (depth_ == 1) {
            entry_ = AutoFillEntry{};
            present_ = 0;
        } else if (!nested()) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ != 1) return true;
        if (present_ != kAllMembers) return false;
        entries.push_back(std::move(entry_));
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            ++depth_;
            return true;
        }
        if (!nested()) return false;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 0) done_ = true;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 2) member_ = memberNamed(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Value : std::uint8_t { text, integer, boolean, other };
    static constexpr int kMembers = 8;
    static constexpr unsigned kAllMembers = (1u << kMembers) - 1;
    static constexpr std::array<std::string_view, kMembers> kNames = {
        "id", "issuer", "accountName", "domain", "algorithm", "digits", "period", "favorite"};

    static int memberNamed(std::string_view name) {
        for (int i = 0; i < kMembers; ++i) {
            if (kNames[static_cast<std::size_t>(i)] == name) return i;
        }
        return -1;
    }

    // An object or array as a member value: wrong for one of the eight, ignored otherwise;
    // anywhere else in the document it is out of place.
    bool nested() {
        if (depth_ < 2) return false;
        if (depth_ == 2) take(Value::other);
        return true;
    }

    bool scalar(Value kind) {
        if (depth_ <= 1) return false;  // a bare value, or an element that is not an object
        if (depth_ == 2) take(kind);
        return true;
    }

    // The value of the current member: kept when it is of the member's type, else the member
    // counts as missing (until a later repetition of it).
    void take(Value kind) {
        if (member_ < 0) return;
        const unsigned bit = 1u << member_;
        present_ &= ~bit;
        std::string* texts[] = {&entry_.id, &entry_.issuer, &entry_.accountName, &entry_.domain,
                                &entry_.algorithm};
        if (member_ < 5) {
            if (kind != Value::text) return;
            *texts[member_] = std::move(*text_);
        } else if (member_ < 7) {
            if (kind != Value::integer) return;
            (member_ == 5 ? entry_.digits : entry_.period) = number_;
        } else {
            if (kind != Value::boolean) return;
            entry_.favorite = flag_;
        }
        present_ |= bit;
    }

    int depth_ = 0;
    bool done_ = false;
    int member_ = -1;
    unsigned present_ = 0;
    AutoFillEntry entry_;
    string_t* text_ = nullptr;
    std::int64_t number_ = 0;
    bool flag_ = false;
};

}  // namespace

nlohmann::ordered_json toJSON(const AutoFillEntry& e) {
    nlohmann::ordered_json out;
    out["id"] = e.id;
    out["issuer"] = e.issuer;
    out["accountName"] = e.accountName;
    out["domain"] = e.domain;
    out["algorithm"] = e.algorithm;
    out["digits"] = e.digits;
    out["period"] = e.period;
    out["favorite"] = e.favorite;
    return out;
}

std::optional<std::vector<AutoFillEntry>> decodeEntries(std::string_view bytes) {
    EntryReader reader;
    if (!nlohmann::json::sax_parse(bytes, &reader) || !reader.finished()) return std::nullopt;
    return std::move(reader.entries);
}

std::vector<AutoFillEntry> loadEntries(const BundleInfo& info, const ContainerLocator& containers) {
    const auto group = info.text("ZentokaAppGroup");
    if (!group) return {};
    const auto container = containers(*group);
    if (!container) return {};
    // The main program replaces the file by renaming a fresh one into place, so anything but a
    // plain file there (a link, a FIFO, a device) is not its list.
    auto decoded = [&]() -> std::optional<std::vector<AutoFillEntry>> {
        const auto content = readRegularFile(*container / kListFileName, kMaximumListBytes, Links::refuse);
        if (!content) return std::nullopt;
        return decodeEntries(*content);
    }();
    if (!decoded) return {};
    std::stable_partition(decoded->begin(), decoded->end(),
                          [](const AutoFillEntry& e) { return e.favorite; });
    return std::move(*decoded);
}

}  // namespace zentoka::autofill_ext

std::size_t std::hash<zentoka::autofill_ext::AutoFillEntry>::operator()(
    const zentoka::autofill_ext::AutoFillEntry& e) const noexcept {
    std::size_t h = std::hash<std::string>{}(e.id);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(e.issuer));
    mix(std::hash<std::string>{}(e.accountName));
    mix(std::hash<std::string>{}(e.domain));
    mix(std::hash<std::string>{}(e.algorithm));
    mix(std::hash<std::int64_t>{}(e.digits));
    mix(std::hash<std::int64_t>{}(e.period));
    mix(std::hash<bool>{}(e.favorite));
    return h;
}
