// Writes the API reference of norvane.dll from the export table (exports.map: names, families,
// signatures) and the reference text beside it (exports.ref): one section-3 manual page and one
// Markdown page per export and per record, and the overview norvane(3) with its Markdown index.
//
//   api_reference EXPORTS_MAP EXPORTS_REF VERSION MAN_DIR MD_DIR
//
// The table and the text are held to each other: an export without an entry, an entry that
// names no export, an argument the signature does not have or a parameter without its argument
// stops with a message naming the line, so a new export cannot ship without its page.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure {
    std::string what;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    throw Failure{file + ":" + std::to_string(line) + ": " + what};
}

struct Export {
    std::string family, name, result, params;  // params as written, "(DWORD on)"
    std::vector<std::string> paramNames;
    int line = 0;
};

struct Family {
    std::string name, description;
    std::vector<std::string> exports;
};

struct Error {
    std::string name, code, text;
};

struct Field {
    std::string offset, size, name, text;
};

struct Entry {
    std::string kind, name;  // kind: export, record, block
    std::string summary, unit, result, note, see;
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<Error> errors;  // blocks already expanded, in order
    std::vector<Field> fields;
    std::vector<std::string> example;
    int line = 0;
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// exports.map: "/* family NAME: description */" and "Name;  /* RESULT (PARAMS) */".
void read_map(const std::string& path, std::vector<Family>& families, std::map<std::string, Export>& exports) {
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read " + path};
    static const std::regex fam(R"(^\s*/\*\s*family\s+([A-Za-z_]\w*)\s*:\s*(.*?)\s*\*/\s*$)");
    static const std::regex exp(R"(^\s*([A-Za-z_]\w*)\s*;\s*/\*\s*([A-Za-z_]\w*)\s*(\([^()]*\))\s*\*/\s*$)");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::smatch m;
        if (std::regex_match(line, m, fam)) {
            families.push_back({m[1], m[2], {}});
        } else if (std::regex_match(line, m, exp)) {
            if (families.empty()) fail(path, n, "export before any family");
            Export e{families.back().name, m[1], m[2], m[3], {}, n};
            std::string inner = e.params.substr(1, e.params.size() - 2);
            if (trim(inner) != "void") {
                std::istringstream ps(inner);
                for (std::string p; std::getline(ps, p, ',');) {
                    auto w = words(p);
                    if (w.empty()) fail(path, n, "empty parameter in " + e.name);
                    std::string last = w.back();
                    while (!last.empty() && last.front() == '*') last.erase(0, 1);
                    e.paramNames.push_back(last);
                }
            }
            families.back().exports.push_back(e.name);
            exports[e.name] = e;
        }
    }
}

// One row per value: a value that two blocks give (a fault's ERROR_GEN_FAILURE) says both whens.
void add_error(std::vector<Error>& errors, const Error& e) {
    for (auto& have : errors)
        if (have.code == e.code) {
            if (have.text.find(e.text) == std::string::npos) {
                if (!have.text.empty() && have.text.back() == '.') have.text.pop_back();
                have.text += "; " + e.text;
            }
            return;
        }
    errors.push_back(e);
}

std::vector<Entry> read_ref(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read " + path};
    std::vector<Entry> entries;
    std::map<std::string, std::vector<Error>> blocks;
    std::string line;
    int n = 0;
    std::string* last = nullptr;  // the text a continuation line extends
    bool inExample = false;
    static const std::regex head(R"(^\[(export|record|block)\s+([A-Za-z_]\w*)\]\s*$)");
    static const std::regex keyed(R"(^([a-z]+)(\s+[^:]*)?:\s?(.*)$)");
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inExample) {
            if (line.rfind("    ", 0) == 0) {
                entries.back().example.push_back(line.substr(4));
                continue;
            }
            if (trim(line).empty()) {
                entries.back().example.push_back("");
                continue;
            }
            inExample = false;
            while (!entries.back().example.empty() && entries.back().example.back().empty())
                entries.back().example.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            last = nullptr;
            continue;
        }
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            if (!entries.empty() && entries.back().kind == "block") blocks[entries.back().name] = entries.back().errors;
            Entry e;
            e.kind = m[1];
            e.name = m[2];
            e.line = n;
            entries.push_back(e);
            last = nullptr;
            continue;
        }
        if (entries.empty()) fail(path, n, "text before the first [export ...], [record ...] or [block ...]");
        Entry& e = entries.back();
        if (line.rfind("  ", 0) == 0) {
            if (!last) fail(path, n, "a continuation line follows nothing it could continue");
            *last += " " + trim(line);
            continue;
        }
        if (!std::regex_match(line, m, keyed)) fail(path, n, "cannot read this line: " + line);
        std::string key = m[1], qual = trim(m[2]), value = trim(m[3]);
        auto single = [&](std::string& slot) {
            if (!qual.empty()) fail(path, n, key + " takes no qualifier");
            if (!slot.empty()) fail(path, n, key + " given twice in " + e.name);
            slot = value;
            last = &slot;
        };
        if (key == "summary") single(e.summary);
        else if (key == "unit") single(e.unit);
        else if (key == "result") single(e.result);
        else if (key == "note") single(e.note);
        else if (key == "see") single(e.see);
        else if (key == "arg") {
            if (qual.empty()) fail(path, n, "arg needs the argument's name");
            e.args.emplace_back(qual, value);
            last = &e.args.back().second;
        } else if (key == "error") {
            auto w = words(qual);
            if (w.size() != 2 || w[1].find_first_not_of("0123456789") != std::string::npos)
                fail(path, n, "an error reads 'error NAME CODE: when'");
            // A value a block gives already gets this when as well; the text extends the last
            // when given.
            add_error(e.errors, {w[0], w[1], value});
            last = nullptr;
            for (auto& have : e.errors)
                if (have.code == w[1]) last = &have.text;
        } else if (key == "errors") {
            for (auto& b : words(value)) {
                auto it = blocks.find(b);
                if (it == blocks.end()) fail(path, n, "no [block " + b + "] before this line");
                for (auto& er : it->second) add_error(e.errors, er);
            }
            last = nullptr;
        } else if (key == "field") {
            auto w = words(qual);
            if (w.size() != 3) fail(path, n, "a field reads 'field OFFSET SIZE NAME: text'");
            e.fields.push_back({w[0], w[1], w[2], value});
            last = &e.fields.back().text;
        } else if (key == "example") {
            if (!value.empty() || !qual.empty()) fail(path, n, "the example's lines follow 'example:', indented by four blanks");
            inExample = true;
            last = nullptr;
        } else {
            fail(path, n, "unknown key '" + key + "'");
        }
    }
    return entries;
}

// ---- Text in the two forms --------------------------------------------------------------

// `name` marks a name in the text: italic in a manual page, code in Markdown.
std::string roff_text(const std::string& s) {
    std::string out;
    bool code = false;
    for (char c : s) {
        if (c == '`') {
            out += code ? "\\fR" : "\\fI";
            code = !code;
        } else if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
        }
    }
    if (code) out += "\\fR";
    // A line of running text never starts a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string roff_literal(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\e") : std::string(1, c);
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string md_text(const std::string& s) {
    std::string out;
    bool code = false;
    for (char c : s) {
        if (c == '`') code = !code;
        // Markdown would take a backslash or an underscore pair as markup outside code.
        if (!code && (c == '\\' || c == '*' || c == '_')) out += '\\';
        out += c;
    }
    return out;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string synopsis(const Export& e) { return e.result + " " + e.name + e.params + ";"; }

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) throw Failure{"cannot write " + p.string()};
}

std::string man_page(const Entry& e, const Export* x, const std::string& version) {
    std::ostringstream o;
    o << ".TH " << upper(e.name) << " 3 \"\" \"norvane " << version << "\" \"Norvane API\"\n";
    o << ".SH NAME\n" << e.name << " \\- " << roff_text(e.summary) << "\n";
    o << ".SH SYNOPSIS\n.nf\n.B #include <norvane.h>\n";
    if (x) {
        o << ".PP\n.B " << roff_literal(synopsis(*x)) << "\n";
    } else {
        o << ".PP\n.B typedef struct { ... } " << e.name << ";\n";
    }
    o << ".fi\n.PP\nLink with \\fBpkg\\-config \\-\\-libs norvane\\fR (the virtual terminal) or the import library "
         "\\fBnorvane.lib\\fR / \\fBlibnorvane.dll.a\\fR (Windows).\n";
    o << ".SH DESCRIPTION\n" << roff_text(e.unit) << "\n";
    if (!e.args.empty()) {
        o << ".SH ARGUMENTS\n";
        for (auto& [n, t] : e.args) o << ".TP\n.I " << n << "\n" << roff_text(t) << "\n";
    }
    if (!e.fields.empty()) {
        o << ".SH FIELDS\n";
        for (auto& f : e.fields)
            o << ".TP\n.B " << roff_literal(f.name) << "\n(offset " << f.offset << ", " << f.size << " byte"
              << (f.size == "1" ? "" : "s") << ") " << roff_text(f.text) << "\n";
    }
    if (x) o << ".SH RETURN VALUE\n" << roff_text(e.result) << "\n";
    if (x) {
        o << ".SH ERRORS\nAfter a failure \\fBGetLastError\\fR() returns what the failing platform call left:\n";
        for (auto& er : e.errors)
            o << ".TP\n.BR " << er.name << " \" (" << er.code << ")\"\n" << roff_text(er.text) << "\n";
    }
    if (!e.note.empty()) o << ".SH NOTES\n" << roff_text(e.note) << "\n";
    if (!e.example.empty()) {
        o << ".SH EXAMPLE\n.nf\n.in +4n\n";
        for (auto& l : e.example) o << roff_literal(l) << "\n";
        o << ".in\n.fi\n";
    }
    o << ".SH SEE ALSO\n";
    auto see = words(e.see);
    for (auto& s : see) o << ".BR " << s << " (3),\n";
    o << ".BR norvane (3)\n";
    return o.str();
}

std::string md_page(const Entry& e, const Export* x) {
    std::ostringstream o;
    o << "# " << e.name << "\n\n" << md_text(e.summary) << "\n\n```c\n#include <norvane.h>\n\n";
    if (x) o << synopsis(*x) << "\n";
    else o << "typedef struct { ... } " << e.name << ";\n";
    o << "```\n\n## Description\n\n" << md_text(e.unit) << "\n";
    if (!e.args.empty()) {
        o << "\n## Arguments\n\n";
        for (auto& [n, t] : e.args) o << "- `" << n << "`: " << md_text(t) << "\n";
    }
    if (!e.fields.empty()) {
        o << "\n## Fields\n\n| Offset | Size | Field | Meaning |\n|---:|---:|---|---|\n";
        for (auto& f : e.fields)
            o << "| " << f.offset << " | " << f.size << " | `" << f.name << "` | " << md_text(f.text) << " |\n";
    }
    if (x) o << "\n## Result\n\n" << md_text(e.result) << "\n";
    if (x) {
        o << "\n## Errors\n\nAfter a failure `GetLastError()` returns what the failing platform call left:\n\n"
          << "| Value | Name | When |\n|---:|---|---|\n";
        for (auto& er : e.errors) o << "| " << er.code << " | `" << er.name << "` | " << md_text(er.text) << " |\n";
    }
    if (!e.note.empty()) o << "\n## Notes\n\n" << md_text(e.note) << "\n";
    if (!e.example.empty()) {
        o << "\n## Example\n\n```c\n";
        for (auto& l : e.example) o << l << "\n";
        o << "```\n";
    }
    o << "\n## See also\n\n";
    for (auto& s : words(e.see)) o << "[" << s << "](" << s << ".md), ";
    o << "[the overview](README.md)\n";
    return o.str();
}

const char kConventions[] =
    "Every export is a plain C function with a 32-bit BOOL result: non-zero for success, 0 for "
    "failure. After a failure the thread's last-error value (GetLastError) is what the failing "
    "platform call left: the library keeps no error code of its own, and a call that fails on an "
    "argument check (a null pointer where the page says so) returns 0 without setting it. Output "
    "buffers belong to the caller and are written only on success unless a page says otherwise; "
    "the library never allocates for the caller and keeps no pointer. Each call opens the driver, "
    "key or event it needs and closes it before returning; registry writes end with a flush of the "
    "root key. Calls may come from any thread.";

std::string man_overview(const std::vector<Family>& families, const std::map<std::string, const Entry*>& byName,
                         const std::vector<const Entry*>& records, const std::vector<Error>& store,
                         const std::string& version) {
    std::ostringstream o;
    o << ".TH NORVANE 3 \"\" \"norvane " << version << "\" \"Norvane API\"\n";
    o << ".SH NAME\nnorvane \\- the device\\-control library of the handheld terminal (norvane.dll)\n";
    o << ".SH SYNOPSIS\n.nf\n.B #include <norvane.h>\n.fi\n.PP\nLink with \\fBpkg\\-config \\-\\-libs norvane\\fR, "
         "or \\fBfind_package(norvane)\\fR and \\fBnorvane::norvane\\fR in CMake.\n";
    o << ".SH DESCRIPTION\n" << kConventions << "\n";
    for (auto& f : families) {
        o << ".SS " << roff_text(f.description) << "\n";
        for (auto& n : f.exports)
            o << ".TP\n.BR " << n << " (3)\n" << roff_text(byName.at(n)->summary) << "\n";
    }
    o << ".SS Records\n";
    for (auto* r : records) o << ".TP\n.BR " << r->name << " (3)\n" << roff_text(r->summary) << "\n";
    o << ".SH ERRORS\nEvery call that reaches the unit can also fail on the unit's store:\n";
    for (auto& er : store) o << ".TP\n.BR " << er.name << " \" (" << er.code << ")\"\n" << roff_text(er.text) << "\n";
    o << ".SH SEE ALSO\n.BR norvane\\-terminal (1),\n.BR NorvaneTest (1)\n";
    return o.str();
}

std::string md_overview(const std::vector<Family>& families, const std::map<std::string, const Entry*>& byName,
                        const std::vector<const Entry*>& records, const std::vector<Error>& store) {
    std::ostringstream o;
    o << "# norvane.dll: API reference\n\n"
      << "Written from `library/exports.ref` and `library/exports.map` at build time; the same pages "
         "are installed as section-3 manual pages (`man 3 WLanTurnon`). Do not edit these files: "
         "change `library/exports.ref` and copy the build's `api/md/` here "
         "(`cmake --build build --target api-reference-update`).\n\n"
      << md_text(kConventions) << "\n";
    for (auto& f : families) {
        o << "\n## " << md_text(f.description) << "\n\n| Export | What it does |\n|---|---|\n";
        for (auto& n : f.exports) o << "| [`" << n << "`](" << n << ".md) | " << md_text(byName.at(n)->summary) << " |\n";
    }
    o << "\n## Records\n\n| Record | What it holds |\n|---|---|\n";
    for (auto* r : records) o << "| [`" << r->name << "`](" << r->name << ".md) | " << md_text(r->summary) << " |\n";
    o << "\n## Errors of the unit's store\n\nEvery call that reaches the unit can also fail on its store:\n\n"
      << "| Value | Name | When |\n|---:|---|---|\n";
    for (auto& er : store) o << "| " << er.code << " | `" << er.name << "` | " << md_text(er.text) << " |\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: api_reference EXPORTS_MAP EXPORTS_REF VERSION MAN_DIR MD_DIR\n");
        return 2;
    }
    std::string mapPath = argv[1], refPath = argv[2], version = argv[3];
    try {
        std::vector<Family> families;
        std::map<std::string, Export> exports;
        read_map(mapPath, families, exports);
        auto entries = read_ref(refPath);

        std::map<std::string, const Entry*> byName;
        std::vector<const Entry*> records;
        std::vector<Error> store;
        for (auto& e : entries) {
            if (e.kind == "block") {
                if (e.name == "store") store = e.errors;
                continue;
            }
            if (e.summary.empty() || e.unit.empty()) fail(refPath, e.line, e.name + " needs a summary and a unit text");
            if (e.kind == "record") {
                if (e.fields.empty()) fail(refPath, e.line, "record " + e.name + " lists no field");
                records.push_back(&e);
                continue;
            }
            auto it = exports.find(e.name);
            if (it == exports.end()) fail(refPath, e.line, e.name + " is not an export of " + mapPath);
            if (byName.count(e.name)) fail(refPath, e.line, e.name + " has two entries");
            byName[e.name] = &e;
            if (e.result.empty() || e.example.empty()) fail(refPath, e.line, e.name + " needs a result and an example");
            if (e.errors.empty()) fail(refPath, e.line, e.name + " lists no error value");
            std::set<std::string> given;
            for (auto& a : e.args) {
                const auto& ps = it->second.paramNames;
                if (std::find(ps.begin(), ps.end(), a.first) == ps.end())
                    fail(refPath, e.line, e.name + " has no parameter '" + a.first + "'");
                given.insert(a.first);
            }
            for (auto& p : it->second.paramNames)
                if (!given.count(p)) fail(refPath, e.line, e.name + ": the parameter '" + p + "' has no 'arg " + p + ":' line");
        }
        for (auto& [name, x] : exports)
            if (!byName.count(name))
                fail(mapPath, x.line, "the export " + name + " has no entry in " + refPath +
                                          " (add '[export " + name + "]' with its summary, unit, arguments, "
                                          "result, errors and example)");

        fs::path man = argv[4], md = argv[5];
        fs::create_directories(man);
        fs::create_directories(md);
        for (auto& e : entries) {
            if (e.kind == "block") continue;
            const Export* x = e.kind == "export" ? &exports.at(e.name) : nullptr;
            write_file(man / (e.name + ".3"), man_page(e, x, version));
            write_file(md / (e.name + ".md"), md_page(e, x));
        }
        write_file(man / "norvane.3", man_overview(families, byName, records, store, version));
        write_file(md / "README.md", md_overview(families, byName, records, store));
    } catch (const Failure& f) {
        std::fprintf(stderr, "api_reference: %s\n", f.what.c_str());
        return 1;
    }
    return 0;
}
