#include "handles.h"

#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "norvane/host.h"

namespace nv::handles {

namespace {
std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<Object>> g_table;
// Handles are multiples of four from 0x100, the lowest free one first, so a sequence of calls
// sees the same handle values on every run. The free values below the high mark are kept in
// order, so that taking the lowest one, and giving one back, costs the same with 40,000 handles
// open as with ten.
constexpr uintptr_t kFirst = 0x100;
constexpr uintptr_t kStep = 4;
uintptr_t g_next = kFirst;  // the lowest value never handed out since the table was last empty
std::set<uintptr_t> g_free;  // values below g_next that are free again

// A closed handle's value becomes free; free values at the top lower the high mark instead, so
// the free set holds only holes.
void release(uintptr_t h) {
    if (h + kStep != g_next) {
        g_free.insert(h);
        return;
    }
    g_next = h;
    while (!g_free.empty() && *g_free.rbegin() + kStep == g_next) {
        g_next = *g_free.rbegin();
        g_free.erase(std::prev(g_free.end()));
    }
}
}  // namespace

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Device: return "device";
        case Kind::Key: return "key";
        case Kind::Event: return "event";
        case Kind::Module: return "module";
        case Kind::Find: return "find";
        case Kind::Alloc: return "alloc";
    }
    return "?";
}

uintptr_t insert(std::shared_ptr<Object> obj) {
    std::lock_guard lock(g_mutex);
    uintptr_t h;
    if (!g_free.empty()) {
        h = *g_free.begin();
        g_free.erase(g_free.begin());
    } else {
        h = g_next;
        g_next += kStep;
    }
    g_table.emplace_hint(g_table.end(), h, std::move(obj));
    return h;
}

std::shared_ptr<Object> get(uintptr_t h, Kind k) {
    std::lock_guard lock(g_mutex);
    auto it = g_table.find(h);
    if (it == g_table.end() || it->second->kind != k) return nullptr;
    return it->second;
}

std::shared_ptr<Object> peek(uintptr_t h) {
    std::lock_guard lock(g_mutex);
    auto it = g_table.find(h);
    return it == g_table.end() ? nullptr : it->second;
}

std::shared_ptr<Object> remove(uintptr_t h, Kind k) {
    std::lock_guard lock(g_mutex);
    auto it = g_table.find(h);
    if (it == g_table.end() || it->second->kind != k) return nullptr;
    auto obj = std::move(it->second);
    g_table.erase(it);
    release(h);
    return obj;
}

void clear() {
    std::lock_guard lock(g_mutex);
    g_table.clear();
    g_free.clear();
    g_next = kFirst;
}

}  // namespace nv::handles

namespace nv {
std::vector<OpenObject> open_objects() {
    std::lock_guard lock(handles::g_mutex);
    std::vector<OpenObject> out;
    for (auto& [h, obj] : handles::g_table)
        out.push_back({h, handles::kind_name(obj->kind), obj->name});
    return out;
}
}  // namespace nv
