// The JSON documents a fleet ingests (fleet_json.h).
#include "fleet_json.h"

#include <cctype>
#include <chrono>
#include <ctime>

namespace nvt {

namespace {

// The extended record's text fields by index, as the JSON names them.
const char* const kSystemInfoExNames[] = {
    "majorVersion",  "kernelVersion", "ebootVersion", "sbootVersion",  "distribution", "qfe",
    "magicNumber",   "modelNumber",   "serialNumber", "partNumber",    "manufacture",  "keyboardType",
    "touchType",     "displayType",   "bluetoothType", "wlanType",     "wwanType",
};

// The current time to whole seconds, such as "2024-05-01T09:30:00Z". The Z is literal text in the
// format and holds only because gmtime_r converts to UTC; gmtime_r also fills the caller's tm
// instead of a shared static one.
std::string utc_now() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A missing key or a value that is not a string gives JSON null, so the member stays in the
// document and a reader always finds it.
Json text_or_null(const Json& status, const char* key) {
    auto it = status.find(key);
    if (it == status.end() || !it->is_string()) return nullptr;
    return trim_padding(it->get<std::string>());
}

}  // namespace

Json fleet_document(const std::string& document, const Json& status) {
    Json unit = {{"dir", nv::terminal_dir()},
                 {"profile", text_or_null(status, "profile")},
                 {"model", text_or_null(status, "model")}};
    return {{"schema", kJsonSchema},
            {"document", document},
            {"generator", std::string("norvane-terminal ") + NORVANE_VERSION},
            {"time", utc_now()},
            {"unit", unit}};
}

// Cuts spaces and tabs at both ends only; blanks inside stay, and a text of nothing but blanks
// becomes empty.
std::string trim_padding(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

// Works by collecting the hex digits and regrouping them, so where the separators stand doesn't
// matter: "0012.3456.789A" gives "00:12:34:56:78:9a", as does "00123456789A".
std::string normalise_mac(std::string_view text) {
    std::string t = trim_padding(text), hex;
    for (char c : t) {
        // The casts matter: isxdigit and tolower are undefined for a negative char.
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c != '.' && c != ':' && c != '-') return t;
    }
    if (hex.size() != 12) return t;
    std::string out;
    for (size_t i = 0; i < 12; i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
    return out;
}

Json label_system_info_ex(const Json& texts) {
    if (!texts.is_array()) return texts;
    Json out = Json::object();
    for (size_t n = 0; n < texts.size(); ++n) {
        // Names exist for indexes 0 to 16; a longer record keeps its extra texts, the next one as
        // "field17".
        std::string name = n < std::size(kSystemInfoExNames) ? kSystemInfoExNames[n] : "field" + std::to_string(n);
        out[name] = texts[n];
    }
    return out;
}

}  // namespace nvt
