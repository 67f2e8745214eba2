/*
 * Checks the blocks of a configuration against the built-in JSON schema and words what does not
 * fit. key_issues walks the top level and passes each block to check_block, which looks every key
 * up in the schema, reports unknown ones with a hint and has type_problem check the values of the
 * rest. The schema is parsed once and shared, and the key lists come from it, so a new key needs
 * no change here. A new schema keyword does: only type, minItems, items, minimum, maximum and a
 * one-level $ref are acted on.
 */
#include "status_automation_setup/known_keys.hpp"

#include <algorithm>
#include <map>

#include "config/json_reader.hpp"

namespace sa::setup {

namespace {

// Parsed on the first call and kept for the life of the program, so references into it stay valid.
// The ordered parse matters: known_keys returns the keys in this order, and nearest_key settles
// ties by it.
const json& schema() {
    static const json parsed = parse_ordered_json(schema_text()).value;
    return parsed;
}

// A property's schema with its "$ref" (one level, as the schema uses them) merged in.
json resolved(const json& property) {
    // Starts from the property's own keywords and adds only those it lacks, so a property can
    // override the definition it refers to.
    json out = property;
    if (const auto ref = property.find("$ref"); ref != property.end() && ref->is_string()) {
        // Cuts off the fixed prefix without checking it: "#/$defs/point" becomes "point". A
        // reference of another form would give a wrong name.
        const std::string name = ref->get<std::string>().substr(std::string("#/$defs/").size());
        for (const auto& [k, v] : schema()["$defs"][name].items())
            if (!out.contains(k)) out[k] = v;
    }
    return out;
}

// The schema is const here, and indexing a const json with a key it lacks is undefined, so both
// definitions and their "properties" must exist.
const json& properties(bool app) { return schema()["$defs"][app ? "app" : "profile"]["properties"]; }

// Uses the same words as type_words, so that both halves of a message match: "is a number,
// expected text".
std::string kind_of(const json& value) {
    if (value.is_string()) return "text";
    if (value.is_boolean()) return "true or false";
    if (value.is_number()) return "a number";
    if (value.is_array()) return "an array";
    if (value.is_object()) return "an object";
    return "null";
}

bool has_type(const json& value, const std::string& type) {
    if (type == "string") return value.is_string();
    if (type == "number") return value.is_number();
    // Goes by how the number is stored, not by its value: 5 is an integer, while 5.0 is held as
    // floating point and is not.
    if (type == "integer") return value.is_number_integer() || value.is_number_unsigned();
    if (type == "boolean") return value.is_boolean();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    if (type == "null") return value.is_null();
    return false;
}

// The schema writes "type" as one name or as an array of names; both become a list. An empty list
// means that any type is allowed.
std::vector<std::string> types_of(const json& s) {
    const auto it = s.find("type");
    if (it == s.end()) return {};
    if (it->is_string()) return {it->get<std::string>()};
    std::vector<std::string> out;
    for (const auto& t : *it) out.push_back(t.get<std::string>());
    return out;
}

std::string type_words(const std::vector<std::string>& types) {
    // A type name missing here makes words.at throw, so a type new to the schema must be added
    // both here and in has_type.
    static const std::map<std::string, std::string> words = {{"string", "text"},
                                                             {"number", "a number"},
                                                             {"integer", "a whole number"},
                                                             {"boolean", "true or false"},
                                                             {"array", "an array"},
                                                             {"object", "an object"},
                                                             {"null", "null"}};
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Three types read as "text, a number or null": commas between them, and "or" before the
        // last.
        if (i > 0) out += i + 1 == types.size() ? " or " : ", ";
        out += words.at(types[i]);
    }
    return out;
}

// What is wrong with `value` for the property schema `s`, empty when nothing is.
std::string type_problem(const json& value, const json& s) {
    // Reports the first problem only. The type comes first, because the limits below apply only to
    // arrays and numbers.
    const auto types = types_of(s);
    if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const auto& t) { return has_type(value, t); }))
        return "is " + kind_of(value) + ", expected " + type_words(types);
    if (value.is_array()) {
        if (const auto min = s.find("minItems"); min != s.end() && value.size() < min->get<std::size_t>())
            return "has " + std::to_string(value.size()) + " elements, expected at least " +
                   std::to_string(min->get<std::size_t>());
        // Each element is checked by the same rules, and the message counts from 1: for [10, "x"]
        // with number items it is "element 2 is text, expected a number". The item schema is used
        // as it stands, without resolved().
        if (const auto items = s.find("items"); items != s.end())
            for (std::size_t i = 0; i < value.size(); ++i) {
                const std::string p = type_problem(value[i], *items);
                if (!p.empty()) return "element " + std::to_string(i + 1) + " " + p;
            }
    }
    if (value.is_number()) {
        const double v = value.get<double>();
        // Both limits are inclusive: a value equal to the minimum or the maximum passes.
        if (const auto min = s.find("minimum"); min != s.end() && v < min->get<double>())
            return "is below " + min->dump();
        if (const auto max = s.find("maximum"); max != s.end() && v > max->get<double>())
            return "is above " + max->dump();
    }
    return {};
}

void check_block(const json& block, const std::string& where, bool app, std::vector<KeyIssue>& issues) {
    const json& props = properties(app);
    const auto known = known_keys(app);
    // The keys of the other kind of block, to recognise a key that is spelled correctly but placed
    // in the wrong block. This is tested before the spelling hint, which would otherwise suggest a
    // similar key.
    const auto other = known_keys(!app);
    for (const auto& [key, value] : block.items()) {
        const auto it = props.find(key);
        if (it == props.end()) {
            std::string problem = "unknown key, not used by the program";
            if (std::find(other.begin(), other.end(), key) != other.end())
                problem +=
                    app ? " in _app (it belongs in a profile block)" : " in a profile block (it belongs in _app)";
            else if (const std::string near = nearest_key(key, known); !near.empty())
                problem += " (did you mean " + near + "?)";
            issues.push_back({where, key, problem});
            // An unknown key has no schema to check its value against.
            continue;
        }
        const std::string problem = type_problem(value, resolved(*it));
        if (!problem.empty()) issues.push_back({where, key, problem});
    }
}

}  // namespace

std::vector<std::string> known_keys(bool app) {
    std::vector<std::string> out;
    for (const auto& [key, _] : properties(app).items()) out.push_back(key);
    return out;
}

std::string nearest_key(const std::string& key, const std::vector<std::string>& known) {
    // Levenshtein distance; a key within a third of its length (at least 2) is near.
    auto distance = [](const std::string& a, const std::string& b) {
        // One row is enough: after i rounds, row[j] is the distance between the first i characters
        // of `a` and the first j of `b`.
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            // Keeps the previous round's value from one column back, which the loop overwrites
            // before it is needed for a replacement.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    // One more than the allowed distance, since the test below is strict. A 12-character key
    // starts at 5 and so accepts up to 4 edits; a 4-character key accepts 2. On a tie the earlier
    // known key stays.
    std::size_t best_distance = std::max<std::size_t>(2, key.size() / 3) + 1;
    for (const auto& k : known) {
        const std::size_t d = distance(key, k);
        if (d < best_distance) best = k, best_distance = d;
    }
    return best;
}

std::vector<KeyIssue> key_issues(const json& config) {
    std::vector<KeyIssue> issues;
    if (!config.is_object()) return issues;
    for (const auto& [key, value] : config.items()) {
        // A top-level value that is not an object is passed over without an issue, and so is
        // "$schema", which is no block.
        if (key == "$schema" || !value.is_object()) continue;
        check_block(value, key, key == "_app", issues);
    }
    return issues;
}

}  // namespace sa::setup
