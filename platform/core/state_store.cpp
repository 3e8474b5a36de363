/*
 * Keeps named values in the store's state table, one row per name. The setters for a single value
 * share one upsert and differ only in what they bind as its second parameter; the getters look the
 * row up by name and copy the value out before the statement is reset. The value column has no
 * declared type, so a row keeps the type it was last bound with.
 */
#include "state_store.h"

#include "store.h"

namespace nv::state {

using store::Db;

namespace {

// The callback must bind parameter 2 and nothing else; the name is already bound as parameter 1.
template <class Bind>
void put(std::string_view name, Bind&& bind) {
    auto& db = Db::get();
    store::write([&] {
        auto s = db.prepare("INSERT OR REPLACE INTO state(name, value) VALUES(?, ?)");
        s.bind(1, name);
        bind(s);
        s.run();
    });
}

}  // namespace

int64_t get_int(std::string_view name, int64_t fallback) {
    auto& db = Db::get();
    return store::read([&] {
        auto s = db.prepare("SELECT value FROM state WHERE name = ?");
        s.bind(1, name);
        return s.step() && !s.null(0) ? s.i64(0) : fallback;
    });
}

void set_int(std::string_view name, int64_t value) {
    put(name, [&](store::Stmt& s) { s.bind(2, value); });
}

void set_ints(std::initializer_list<std::pair<std::string_view, int64_t>> values) {
    // One statement text per number of rows, made once and never destroyed: the connection's
    // statement cache knows a statement by its text's address.
    constexpr size_t kMost = 16;
    // Entry n holds n pairs of placeholders: for n = 3 the text ends in "VALUES(?, ?), (?, ?), (?,
    // ?)", bound as parameters 1 to 6. Entry 0 stays empty, so an empty list must return before
    // the lookup.
    static const std::vector<std::string>* const sql = [] {
        auto* texts = new std::vector<std::string>(kMost + 1);
        for (size_t n = 1; n <= kMost; ++n) {
            std::string& t = (*texts)[n];
            t = "INSERT OR REPLACE INTO state(name, value) VALUES(?, ?)";
            for (size_t i = 1; i < n; ++i) t += ", (?, ?)";
        }
        return texts;
    }();
    if (values.size() == 0) return;
    if (values.size() > kMost) {
        // One write per value here, so the list is all-or-nothing only inside a transaction of the
        // caller's.
        for (auto& [name, value] : values) set_int(name, value);
        return;
    }
    auto& db = Db::get();
    store::write([&] {
        auto s = db.prepare((*sql)[values.size()].c_str());
        int at = 1;
        for (auto& [name, value] : values) {
            s.bind(at++, name);
            s.bind(at++, value);
        }
        s.run();
    });
}

// Stored as a REAL; get_int on such a row cuts off the fraction, 2.75 reading as 2.
void set_real(std::string_view name, double value) {
    put(name, [&](store::Stmt& s) { s.bind(2, value); });
}

std::vector<uint8_t> get_blob(std::string_view name) {
    auto& db = Db::get();
    return store::read([&] {
        auto s = db.prepare("SELECT value FROM state WHERE name = ?");
        s.bind(1, name);
        // A missing row and a stored zero-length blob both come back as an empty vector.
        return s.step() ? s.blob(0) : std::vector<uint8_t>();
    });
}

void set_blob(std::string_view name, const std::vector<uint8_t>& value) {
    put(name, [&](store::Stmt& s) { s.bind_blob(2, value); });
}

std::string get_text(std::string_view name) {
    auto& db = Db::get();
    return store::read([&] {
        auto s = db.prepare("SELECT value FROM state WHERE name = ?");
        s.bind(1, name);
        return s.step() ? s.text(0) : std::string();
    });
}

void set_text(std::string_view name, std::string_view value) {
    put(name, [&](store::Stmt& s) { s.bind(2, value); });
}

}  // namespace nv::state
