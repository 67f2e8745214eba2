#include "config/json_reader.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sa {

namespace {

constexpr std::size_t max_reason_size = 300;

// Where arrays and objects first nest deeper than the limit, counted from 1; 0 when they never
// do. Every walk over a value (copies, dump, comparisons) recurses once per level, so the depth
// is bounded before a value is built at all.
std::size_t too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth) return i + 1;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return 0;
}

class OrderedBuilder {
public:
    explicit OrderedBuilder(JsonParseResult& result) : result_(result) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(std::move(value)); }
    bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& key) {
        stack_.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) {
        // The reason quotes the offending token, which may be megabytes long.
        std::string reason = e.what();
        if (reason.size() > max_reason_size) reason = reason.substr(0, max_reason_size) + "…";
        result_.error = JsonParseError{byte, std::move(reason)};
        return false;
    }

private:
    struct Frame {
        json* value;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;  // member name to its place
    };

    // Where the next value goes: the root, the end of the open array, or the open object's member.
    json* place(json&& value) {
        if (stack_.empty()) {
            result_.value = std::move(value);
            return &result_.value;
        }
        Frame& top = stack_.back();
        if (top.value->is_array()) {
            auto& items = top.value->get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // The map's own insert would search all members first; the index does that instead.
        auto& storage = static_cast<std::vector<json::object_t::value_type>&>(top.value->get_ref<json::object_t&>());
        const auto [it, fresh] = top.index.try_emplace(top.key, storage.size());
        if (!fresh) {
            storage[it->second].second = std::move(value);
            return &storage[it->second].second;
        }
        storage.emplace_back(std::move(top.key), std::move(value));
        return &storage.back().second;
    }
    bool put(json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(json&& container) {
        stack_.push_back(Frame{place(std::move(container)), {}, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    JsonParseResult& result_;
    std::vector<Frame> stack_;
};

}  // namespace

JsonParseResult parse_ordered_json(std::string_view text) {
    JsonParseResult result;
    if (const std::size_t at = too_deep_at(text)) {
        result.error =
            JsonParseError{at, "вложенность массивов и объектов глубже " + std::to_string(max_json_depth) + " уровней"};
        return result;
    }
    OrderedBuilder builder(result);
    json::sax_parse(text, &builder);
    if (result.error) result.value = nullptr;
    return result;
}

}  // namespace sa
