#include "handles.h"

#include <map>
#include <mutex>

#include "norvane/host.h"

namespace nv::handles {

namespace {
std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<Object>> g_table;
// Handles are multiples of four from 0x100, the lowest free one first, so a sequence of calls
// sees the same handle values on every run.
constexpr uintptr_t kFirst = 0x100;
constexpr uintptr_t kStep = 4;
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
    uintptr_t h = kFirst;
    for (auto& [k, v] : g_table) {
        if (k != h) break;
        h += kStep;
    }
    g_table.emplace(h, std::move(obj));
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
    return obj;
}

void clear() {
    std::lock_guard lock(g_mutex);
    g_table.clear();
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
