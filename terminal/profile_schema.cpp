// A checker for the part of JSON Schema that the profile schema uses: type, enum, properties,
// additionalProperties (false or a schema), items, minProperties, maxItems, minimum, maximum,
// maxLength and references into $defs. A keyword it does not know is an error in the schema
// itself, found by the shipped profiles' check, so that the schema can never promise more
// than is checked. A text or a list the schema leaves unbounded takes the bound of
// profile_limits.h, and so does a field's own name.
#include "profile_schema.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <stdexcept>

#include "norvane/edit_distance.h"
#include "profile_limits.h"

namespace nv::terminal {

// A const at namespace scope has internal linkage by default, so extern is needed to reach a
// definition in another source file.
extern const char* const kProfileSchemaText;  // generated from profiles/profile.schema.json

namespace {

using Json = nlohmann::json;

// Being listed here only stops check from rejecting a keyword. One that restricts values also
// needs its own code in check, or it would be accepted and never enforced.
const std::set<std::string> kKnownKeywords = {
    "$schema", "$id",        "$defs",     "$ref",    "title",         "description",          "type",
    "enum",    "properties", "items",     "minimum", "maximum",       "maxLength",            "maxItems",
    "minProperties",         "additionalProperties",
};

// Parsed on the first call and kept for the life of the process, so the references that resolve
// returns into it stay valid.
const Json& schema_json() {
    static const Json schema = Json::parse(kProfileSchemaText);
    return schema;
}

std::string type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "true or false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a number with a fraction";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        default: return "a value";
    }
}

// An integer also satisfies "number", but 3.0 is stored as a fraction and does not satisfy
// "integer". An unknown type name is a mistake in the schema, hence logic_error and not the
// invalid_argument used for profiles.
bool has_type(const Json& v, const std::string& t) {
    if (t == "object") return v.is_object();
    if (t == "array") return v.is_array();
    if (t == "string") return v.is_string();
    if (t == "integer") return v.is_number_integer();
    if (t == "number") return v.is_number();
    if (t == "boolean") return v.is_boolean();
    if (t == "null") return v.is_null();
    throw std::logic_error("profile schema: unknown type " + t);
}

std::string article(const std::string& t) {
    if (t == "object" || t == "array" || t == "integer") return "an " + t;
    if (t == "null") return "null";
    return "a " + t;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. A two-byte
// letter such as "é" counts once.
size_t code_points(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// An empty path stands for the top level and is reported as "the profile".
[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw std::invalid_argument((path.empty() ? std::string("the profile") : path) + ": " + why);
}

std::string child(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// The definition stands in for the whole referring object, so keywords written beside $ref play no
// part.
const Json& resolve(const Json& s) {
    if (!s.contains("$ref")) return s;
    const std::string ref = s["$ref"].get<std::string>();
    const std::string prefix = "#/$defs/";
    if (ref.compare(0, prefix.size(), prefix) != 0) throw std::logic_error("profile schema: unsupported $ref " + ref);
    return schema_json().at("$defs").at(ref.substr(prefix.size()));
}

// patch: the profile names a base and is a JSON merge patch of it, where null removes the field
// it stands in (of any type) from what the base gives; the field's name must still be known.
void check(const Json& v, const Json& schemaRef, const std::string& path, bool patch = false) {
    const Json& s = resolve(schemaRef);
    // Runs on each schema node that a value reaches, before the value itself is judged.
    for (auto& [k, unused] : s.items())
        if (!kKnownKeywords.count(k)) throw std::logic_error("profile schema: unsupported keyword " + k);

    if (s.contains("type")) {
        std::vector<std::string> types;
        if (s["type"].is_array())
            for (auto& t : s["type"]) types.push_back(t.get<std::string>());
        else
            types.push_back(s["type"].get<std::string>());
        bool ok = false;
        for (auto& t : types) ok |= has_type(v, t);
        if (!ok) {
            // The types are joined as prose: string, integer and null give "a string, an integer
            // or null".
            std::string want;
            for (size_t i = 0; i < types.size(); ++i)
                want += (i ? (i + 1 == types.size() ? " or " : ", ") : "") + article(types[i]);
            fail(path, "expected " + want + ", got " + type_name(v));
        }
    }
    if (s.contains("enum")) {
        bool ok = false;
        std::string list;
        for (auto& e : s["enum"]) {
            // Type counts as well as content, so the string "1" does not match the number 1.
            ok |= e == v;
            list += (list.empty() ? "" : ", ") + e.dump();
        }
        if (!ok) fail(path, "expected one of " + list + ", got " + v.dump());
    }
    if (v.is_number()) {
        // Both bounds are inclusive. A double holds integers exactly up to 2^53, so a 32-bit limit
        // such as 4294967295 is compared without rounding.
        if (s.contains("minimum") && v.get<double>() < s["minimum"].get<double>())
            fail(path, "at least " + s["minimum"].dump() + ", got " + v.dump());
        if (s.contains("maximum") && v.get<double>() > s["maximum"].get<double>())
            fail(path, "at most " + s["maximum"].dump() + ", got " + v.dump());
        // Integers beyond 64 bits arrive as fractions and are caught by the type.
    }
    if (v.is_string()) {
        // A maxLength in the schema replaces the default bound, even when it is the larger of the
        // two.
        size_t most = s.contains("maxLength") ? s["maxLength"].get<size_t>() : limits::kTextChars;
        if (size_t n = code_points(v.get<std::string>()); n > most)
            fail(path, "at most " + std::to_string(most) + " characters, got " + std::to_string(n));
    }
    if (v.is_array()) {
        size_t most = s.contains("maxItems") ? s["maxItems"].get<size_t>() : limits::kListItems;
        if (v.size() > most) fail(path, "at most " + std::to_string(most) + " items, got " + std::to_string(v.size()));
        // The patch flag is not passed on: a merge patch replaces a list as a whole, so a null
        // inside one is an ordinary value and must match the item's type.
        if (s.contains("items"))
            for (size_t i = 0; i < v.size(); ++i) check(v[i], s["items"], path + "[" + std::to_string(i) + "]");
    }
    if (v.is_object()) {
        if (s.contains("minProperties") && v.size() < s["minProperties"].get<size_t>())
            fail(path, "at least " + s["minProperties"].dump() + " field(s) expected");
        const Json* props = s.contains("properties") ? &s["properties"] : nullptr;
        for (auto& [k, x] : v.items()) {
            // Checked before the name is used, so that an overlong one is not copied into a path
            // or compared with the known names.
            if (size_t n = code_points(k); n > limits::kTextChars)
                fail(path, "a field's name of " + std::to_string(n) + " characters; at most " +
                               std::to_string(limits::kTextChars));
            if (props && props->contains(k)) {
                // Nested objects are merged field by field too, so the flag goes down with them
                // and a null there also means removal.
                if (!(patch && x.is_null())) check(x, (*props)[k], child(path, k), patch);
                continue;
            }
            // Without additionalProperties an unlisted field is accepted unchecked, as JSON Schema
            // has it by default.
            if (!s.contains("additionalProperties")) continue;
            const Json& extra = s["additionalProperties"];
            if (extra.is_boolean()) {
                if (extra.get<bool>()) continue;
                std::string close, names;
                // Stays at the largest value when the schema lists no properties, which makes the
                // message below take its "known" form with an empty list.
                size_t best = SIZE_MAX;
                if (props)
                    for (auto& [name, unused] : props->items()) {
                        names += (names.empty() ? "" : ", ") + name;
                        size_t d = nv::edit_distance(k, name);
                        // The strict comparison keeps the first name on a tie.
                        if (d < best) best = d, close = name;
                    }
                // A suggestion is made when the closest name is within two edits or a third of the
                // typed length, whichever is more. A 12-character name allows four edits and a
                // 5-character name two. Otherwise the known names are listed.
                fail(child(path, k), "unknown field" +
                                         (best <= std::max<size_t>(2, k.size() / 3) ? " (did you mean " + close + "?)"
                                                                                    : " (known: " + names + ")"));
            }
            // Here additionalProperties is itself a schema: the field's name is free, but its
            // value must match.
            if (!(patch && x.is_null())) check(x, extra, child(path, k), patch);
        }
    }
}

}  // namespace

const std::string& profile_schema() {
    static const std::string text = kProfileSchemaText;
    return text;
}

// Patch mode needs a base that is a string. With a base of another type the profile is checked as
// a complete one, and nulls are not taken as removals.
void check_profile_json(const Json& profile) {
    check(profile, schema_json(), "", profile.is_object() && profile.contains("base") && profile["base"].is_string());
}

void check_profile_bounds(const std::string& text) {
    // Coming first, this also limits the work of the scan below.
    if (text.size() > limits::kProfileBytes)
        throw std::invalid_argument("the profile is " + std::to_string(text.size()) + " bytes; a profile has at most " +
                                    std::to_string(limits::kProfileBytes));
    // Brackets outside strings, counted before anything is parsed: a text nested deeper than
    // any profile is refused at the bracket that goes too deep.
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // The sixteenth open bracket passes and the seventeenth is refused. The reported byte
            // position counts from 1.
            if (++depth > limits::kProfileDepth)
                throw std::invalid_argument("nested deeper than " + std::to_string(limits::kProfileDepth) +
                                            " levels at byte " + std::to_string(i + 1) +
                                            "; a profile's fields nest at most 5 levels deep");
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The guard on depth keeps a stray closing bracket from wrapping the unsigned counter.
            // Such text passes here and is left for the parser to refuse.
            --depth;
        }
    }
}

// Bounds, syntax and schema are checked in that order, since each step relies on the one before.
// Each failure is thrown again with the file's name in front. A logic_error about the schema
// itself is not caught here and passes through unchanged.
void check_profile(const std::string& text, const std::string& file) {
    try {
        check_profile_bounds(text);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(file + ": " + e.what());
    }
    Json p;
    try {
        p = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 11: ..." without the tag.
        std::string what = e.what();
        // The rfind at position 0 is a prefix test. The tag is cut off with the bracket and blank
        // that close it, and a message without the tag stays whole.
        if (auto end = what.find("] "); what.rfind("[json.", 0) == 0 && end != std::string::npos) what.erase(0, end + 2);
        throw std::invalid_argument(file + ": not valid JSON: " + what);
    }
    try {
        check_profile_json(p);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(file + ": " + e.what());
    }
}

}  // namespace nv::terminal
