// call: any export of norvane.dll by name, through the platform loader, with its arguments
// taken from the command line as its signature entry says. Output buffers are preset to a
// sentinel and followed by guard bytes, so the console can tell what the export wrote and
// whether it wrote past what it was given.
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "common.h"
#include "norvane.h"  // the exports' declarations only: the library is loaded at run time
#include "norvane_exports.h"
#include "quoted.h"
#include "signatures.h"

namespace nvt {

namespace {

using sig::Kind;

// Slot::written compares an output DWORD with this value, so an export that stores exactly this
// number is shown as not having written.
constexpr uint32_t kDwordSentinel = 0xDEADBEEF;
constexpr uint8_t kByteSentinel = 0xCD;
constexpr uint8_t kGuardByte = 0xFD;
// guard_intact sees an overrun only where it changes one of these bytes, which are part of the
// same allocation as the buffer they follow.
constexpr size_t kGuard = 32;
// 1,048,576 bytes. parse_number refuses a larger SIZE before anything is allocated for it.
constexpr uint64_t kMaxUserSize = 1u << 20;

struct Options {
    std::string name;
    std::vector<std::string> args;
    std::string library;
    bool json = false;
    bool list = false;
};

// One C parameter: a DWORD passed by value, or a pointer to memory of `size` bytes followed
// by kGuard guard bytes.
struct Slot {
    // Not owned: it points into the signature's parameter list, or at a local Param in run, and
    // must outlive the slot.
    const sig::Param* param = nullptr;
    bool pointer = false;
    DWORD value = 0;
    std::vector<uint8_t> mem;
    size_t size = 0;

    // The order matters: everything is first filled with guard bytes, then the first n bytes are
    // overwritten. alloc(4, 0) thus gives four zero bytes followed by 32 of 0xFD. With n = 0 only
    // the guard remains, so data() still points at memory.
    void alloc(size_t n, uint8_t fill) {
        size = n;
        mem.assign(n + kGuard, kGuardByte);
        std::memset(mem.data(), fill, n);
        pointer = true;
    }
    uint8_t* data() { return mem.data(); }
    // A slot passed by value has no memory, so the loop does not run and the guard counts as
    // intact.
    bool guard_intact() const {
        for (size_t i = size; i < mem.size(); ++i)
            if (mem[i] != kGuardByte) return false;
        return true;
    }
    // An Out slot is compared as one DWORD, other memory byte by byte: a single byte that is no
    // longer 0xCD is enough. A buffer of size 0 therefore always counts as not written. param must
    // be set before this is called.
    bool written() const {
        if (param->kind == Kind::Out) {
            uint32_t v;
            std::memcpy(&v, mem.data(), 4);
            return v != kDwordSentinel;
        }
        for (size_t i = 0; i < size; ++i)
            if (mem[i] != kByteSentinel) return true;
        return false;
    }
    // Copied out with memcpy because the memory is a plain byte array; it must hold at least four
    // bytes, which the Out slots from make_slots do.
    uint32_t dword() const {
        uint32_t v;
        std::memcpy(&v, mem.data(), 4);
        return v;
    }
};

// The export called through a pointer of exactly its own type, as norvane.h declares it (a
// call through a pointer of another function type is undefined, even where the arguments
// would be passed alike): a DWORD parameter gets the slot's value, a pointer its memory.
template <class T>
T argument(Slot& s) {
    // The branch must be chosen at compile time: static_cast from a DWORD to a pointer does not
    // compile, so the branch that does not fit T has to be discarded.
    if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(static_cast<void*>(s.data()));
    else
        return static_cast<T>(s.value);
}

template <class... A, size_t... I>
BOOL call_as(FARPROC f, std::vector<Slot>& s, std::index_sequence<I...>) {
    return reinterpret_cast<BOOL (*)(A...)>(reinterpret_cast<void (*)()>(f))(argument<A>(s[I])...);
}

// The unnamed first argument is a null pointer that is never called: its type alone lets the
// compiler deduce A... from the declaration. Any disagreement between the console's signature
// entry and that declaration ends in a Failure before the export is entered.
template <class... A>
BOOL call_typed(BOOL (*)(A...), const std::string& name, FARPROC f, std::vector<Slot>& s) {
    // The extra false keeps the array from having zero elements when the export takes no
    // parameters; the loop below never reads it.
    constexpr bool pointer[] = {std::is_pointer_v<A>..., false};
    // Has to come before the loop, which indexes pointer[] by the number of slots.
    if (s.size() != sizeof...(A)) throw Failure(name + ": the console's entry has " + std::to_string(s.size()) +
                                                " parameters, norvane.h " + std::to_string(sizeof...(A)));
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].pointer != pointer[i])
            throw Failure(name + ": parameter " + std::to_string(i + 1) + " differs from norvane.h");
    return call_as<A...>(f, s, std::index_sequence_for<A...>{});
}

using Caller = BOOL (*)(const std::string&, FARPROC, std::vector<Slot>&);
// decltype does not evaluate its operand, so naming the export here creates no link-time reference
// to the library. The lambda captures nothing, which is what lets it convert to the plain function
// pointer Caller.
#define NVT_EXPORT(fn)                                                                                        \
    {#fn, [](const std::string& name, FARPROC f, std::vector<Slot>& s) {                                     \
         return call_typed(static_cast<decltype(&::fn)>(nullptr), name, f, s);                                \
     }},
// One caller per export of the table (exports.map), each through a pointer of the type
// norvane.h declares.
#define NVT_CALLER(family, fn, result, params) NVT_EXPORT(fn)
const std::map<std::string, Caller> kCallers = {NORVANE_EXPORT_TABLE(NVT_CALLER)};
#undef NVT_CALLER
#undef NVT_EXPORT

// Serves both the export named on the command line and the one a record is read from. A name
// missing from the table is a Failure, since the command line itself was valid.
BOOL invoke(const std::string& name, FARPROC f, std::vector<Slot>& s) {
    auto it = kCallers.find(name);
    if (it == kCallers.end()) throw Failure("no declaration of " + name + " in norvane.h");
    return it->second(name, f, s);
}

// The module, freed when the call is done.
struct Library {
    // Null means there is nothing to free. The destructor covers the exceptions run throws while
    // the module is loaded; run sets this to null after its own FreeLibrary so that the module is
    // not freed twice.
    HMODULE h = nullptr;
    ~Library() {
        if (h) FreeLibrary(h);
    }
};

// One checked replacement of a text field: field is an index into kSystemInfoLabels, and value is
// short enough to leave room for a terminating zero.
struct Edit {
    size_t field;
    std::string value;
};

// The edits keep the order of the command line and repeats are allowed. run applies them one after
// another, so the last one for a field wins, and its "was" text is the value the previous edit put
// there.
std::vector<Edit> parse_edits(const sig::Signature& s, const std::vector<std::string>& args) {
    std::vector<Edit> edits;
    for (auto& a : args) {
        // Only the first '=' separates, so "Serial Number=A=B" gives the value "A=B". An empty
        // value is accepted and clears the field.
        auto eq = a.find('=');
        if (eq == std::string::npos)
            throw UsageError(s.name + ": expected FIELD=VALUE, got '" + a + "' (usage: norvane-terminal call " +
                             sig::usage(s) + ")");
        std::string field = a.substr(0, eq), value = a.substr(eq + 1);
        // SIZE_MAX stands for "no match yet"; labels are tried first, without regard to case, and
        // a numeric index only if none matched.
        size_t index = SIZE_MAX;
        for (size_t n = 0; n < sig::kSystemInfoLabels.size(); ++n)
            if (lower(field) == lower(sig::kSystemInfoLabels[n])) index = n;
        // The tests run left to right, and those before std::stoul ensure one or two digits, so it
        // cannot throw. "07" selects field 7, while "007" is refused for its length.
        if (index == SIZE_MAX && !field.empty() && field.find_first_not_of("0123456789") == std::string::npos &&
            field.size() <= 2 && std::stoul(field) < sig::kSystemInfoLabels.size())
            index = std::stoul(field);
        if (index == SIZE_MAX) {
            std::string labels;
            for (auto* l : sig::kSystemInfoLabels) labels += std::string(labels.empty() ? "" : ", ") + l;
            throw UsageError(s.name + ": no text field '" + field + "' (give an index 0..16 or one of: " +
                             labels + ")");
        }
        // The comparison is >= because one byte of the field stays zero as the terminator.
        if (value.size() >= sig::kSystemInfoTextSize)
            throw UsageError(s.name + ": " + sig::kSystemInfoLabels[index] + " holds at most " +
                             std::to_string(sig::kSystemInfoTextSize - 1) + " characters, got " +
                             std::to_string(value.size()));
        // Read as unsigned char so that bytes from 0x80 up compare as large values and not as
        // negative ones where char is signed.
        for (unsigned char c : value)
            if (c == 0 || c >= 0x80)
                throw UsageError(s.name + ": " + sig::kSystemInfoLabels[index] +
                                 " holds 8-bit ASCII text only");
        edits.push_back({index, value});
    }
    return edits;
}

// Slots from the arguments: numbers checked, buffers preset. Throws UsageError.
std::vector<Slot> make_slots(const sig::Signature& s, const std::vector<std::string>& args) {
    std::vector<Slot> slots;
    // Position of the next unused argument; only the kinds that read one advance it. Most reads
    // below do not check the end, so the caller must already have compared the number of arguments
    // with min_args and max_args.
    size_t next = 0;
    for (auto& p : s.params) {
        Slot slot;
        // Points into s.params, so the signature must outlive the returned slots.
        slot.param = &p;
        switch (p.kind) {
            case Kind::In:
                // The limit passed to parse_number is the largest DWORD, so the cast loses
                // nothing.
                slot.value = static_cast<DWORD>(parse_number(args[next++], 0xFFFFFFFFu, s.name + ": " + p.name));
                break;
            // The number is typed like a plain one, but the export receives the address of a DWORD
            // holding it.
            case Kind::InRef: {
                auto v = static_cast<DWORD>(parse_number(args[next++], 0xFFFFFFFFu, s.name + ": " + p.name));
                slot.alloc(4, 0);
                std::memcpy(slot.data(), &v, 4);
                break;
            }
            case Kind::InBytes:
                // Each part takes an argument of its own, at most 255, and becomes one byte in the
                // order of the parts.
                slot.alloc(p.parts.size(), 0);
                for (size_t i = 0; i < p.parts.size(); ++i)
                    slot.data()[i] = static_cast<uint8_t>(parse_number(args[next++], 0xFF, s.name + ": " + p.parts[i]));
                break;
            case Kind::InRecord: slot.alloc(p.size, 0); break;  // filled in from the current record
            case Kind::Out: {
                slot.alloc(4, 0);
                std::memcpy(slot.data(), &kDwordSentinel, 4);
                break;
            }
            case Kind::OutBuf: {
                // SIZE is optional: without it the buffer has the size from the signature.
                size_t size = p.size;
                if (p.userSize && next < args.size())
                    size = parse_number(args[next++], kMaxUserSize, s.name + ": SIZE");
                slot.alloc(size, kByteSentinel);
                break;
            }
            // Takes the size of the slot just before it, so this parameter must directly follow
            // its buffer in the signature. After a buffer given SIZE 16 the value is 16; after a
            // parameter passed by value it is 0.
            case Kind::SizeOf:
                slot.value = slots.empty() ? 0 : static_cast<DWORD>(slots.back().size);
                break;
        }
        slots.push_back(std::move(slot));
    }
    return slots;
}

void list_exports(bool json) {
    if (json) {
        Json a = Json::array();
        for (auto& s : sig::all()) {
            Json args = Json::array();
            std::string u = sig::usage(s);
            // Splits the usage line at its spaces, starting from the first one so that the
            // export's name is left out: "Name A B" gives "A" and "B", and a line without spaces
            // gives an empty array.
            for (size_t at = u.find(' '); at != std::string::npos; ) {
                size_t end = u.find(' ', at + 1);
                args.push_back(u.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
                at = end;
            }
            a.push_back({{"export", s.name}, {"usage", u}, {"arguments", args}, {"summary", s.summary}});
        }
        print_json(a);
        return;
    }
    // The widest usage line sets the column. As it is the maximum over the same list, width + 2 -
    // u.size() below is at least 2 and cannot wrap around.
    size_t width = 0;
    for (auto& s : sig::all()) width = std::max(width, sig::usage(s).size());
    for (auto& s : sig::all()) {
        std::string u = sig::usage(s);
        std::cout << "  " << u << std::string(width + 2 - u.size(), ' ') << s.summary << '\n';
    }
}

// The command line is checked in full before the unit or the library is touched, so a UsageError
// leaves both as they were. After the call, the results are printed first and only then is an
// overrun or a zero result thrown as a Failure.
int run(const Options& o) {
    if (o.list) {
        if (!o.name.empty()) throw UsageError("call --list takes no export name, got '" + o.name + "'");
        list_exports(o.json);
        return 0;
    }
    if (o.name.empty()) throw UsageError("call needs an export name (see: norvane-terminal call --list)");
    const sig::Signature* s = sig::find(o.name);
    if (!s) {
        std::string hint;
        for (auto& n : sig::close_names(o.name)) hint += (hint.empty() ? "" : ", ") + n;
        throw UsageError("unknown export " + o.name +
                         (hint.empty() ? " (see: norvane-terminal call --list)" : " (did you mean " + hint + "?)"));
    }
    // A maximum of SIZE_MAX means no upper limit. The text below then reads "at least 1"; with 1
    // and 2 it reads "1 or 2", and with 1 and 1 "1 argument" in the singular.
    size_t lo = sig::min_args(*s), hi = sig::max_args(*s);
    if (o.args.size() < lo || o.args.size() > hi) {
        std::string want = lo == hi ? std::to_string(lo) : hi == SIZE_MAX ? "at least " + std::to_string(lo)
                                                                          : std::to_string(lo) + " or " + std::to_string(hi);
        throw UsageError(s->name + " takes " + want + " argument" + (lo == 1 && hi == 1 ? "" : "s") + ", got " +
                         std::to_string(o.args.size()) + " (usage: norvane-terminal call " + sig::usage(*s) + ")");
    }
    // For an export that takes a record, the arguments are edits and not numbers. make_slots then
    // gets an empty list, so such a signature must not also have a parameter that reads an
    // argument.
    bool hasRecord = false;
    for (auto& p : s->params) hasRecord |= p.kind == Kind::InRecord;
    std::vector<Edit> edits = hasRecord ? parse_edits(*s, o.args) : std::vector<Edit>{};
    std::vector<Slot> slots = make_slots(*s, hasRecord ? std::vector<std::string>{} : o.args);

    // Must precede the load: it can put norvane.dll back in place after an interrupted install.
    require_unit();
    std::string libName = o.library.empty() ? "norvane.dll" : o.library;
    // Declared before the load so that each throw from here on still frees the module.
    Library lib;
    lib.h = LoadLibraryW(nv::utf16(libName).c_str());
    if (!lib.h) throw Failure("cannot load " + libName + ": last error " + error_text(GetLastError()));
    FARPROC f = GetProcAddressW(lib.h, nv::utf16(s->name).c_str());
    if (!f) throw Failure(libName + " has no export " + s->name);

    // A record argument starts as the current record, read through its own export.
    Json changes = Json::object();
    std::vector<std::string> changeLines;
    for (auto& slot : slots) {
        if (slot.param->kind != Kind::InRecord) continue;
        const std::string& src = slot.param->source;
        FARPROC get = GetProcAddressW(lib.h, nv::utf16(src).c_str());
        if (!get) throw Failure(libName + " has no export " + src + " (" + s->name + " starts from its record)");
        // A single output slot, so the source export must be declared with exactly one pointer
        // parameter; call_typed throws otherwise.
        std::vector<Slot> in(1);
        sig::Param outParam;
        outParam.kind = Kind::OutBuf;
        outParam.name = "record";
        outParam.size = slot.param->size;
        in[0].param = &outParam;
        in[0].alloc(slot.size, kByteSentinel);
        // Cleared first so that a nonzero code afterwards comes from this call, and read right
        // after it, before another platform call can replace it.
        SetLastError(ERROR_SUCCESS);
        BOOL ok = invoke(src, get, in);
        DWORD err = GetLastError();
        // Checked before the result, so an overrun is reported whether or not the export claims
        // success.
        if (!in[0].guard_intact()) throw Failure("export " + src + " wrote past its buffer");
        if (!ok)
            throw Failure(src + " returned 0" +
                          (err ? ", last error " + error_text(err) : std::string(" without setting a last error")) +
                          "; " + s->name + " was not called");
        // The whole record is copied, so fields without an edit go back to the export just as they
        // were read.
        std::memcpy(slot.data(), in[0].data(), slot.size);
        for (auto& e : edits) {
            uint8_t* field = slot.data() + sig::kSystemInfoTextAt + sig::kSystemInfoTextSize * e.field;
            // Has to be read before the field is cleared below.
            std::string was = sig::system_info_text(slot.data(), e.field);
            // Clears the full field, not just the length of the new text: writing "NV1" over
            // "NV72A" would otherwise leave "NV12A". It also supplies the terminating zero.
            std::memset(field, 0, sig::kSystemInfoTextSize);
            std::memcpy(field, e.value.data(), e.value.size());
            changeLines.push_back(std::string(sig::kSystemInfoLabels[e.field]) + " = " + nv::quoted(e.value) +
                                  " (was " + nv::quoted(was) + ")");
            changes[sig::kSystemInfoLabels[e.field]] = {{"value", e.value}, {"was", was}};
        }
    }

    // Cleared again because reading the record may have left a code of its own.
    SetLastError(ERROR_SUCCESS);
    BOOL result = invoke(s->name, f, slots);
    DWORD err = GetLastError();
    // Overruns are collected and not thrown at once, so that what the export wrote can still be
    // printed.
    std::vector<std::string> overrun;
    for (auto& slot : slots) {
        if (slot.pointer && !slot.guard_intact())
            overrun.push_back(slot.param->name + ", " + std::to_string(slot.size) + " bytes");
        // A text buffer larger than callers give, so that an export writing too far is seen
        // without harm: writing past what a caller gives counts as writing past the buffer.
        if (slot.param->kind == Kind::OutBuf && slot.param->expectUnits) {
            // Becomes the offset just past the last byte that is no longer 0xCD. A terminating
            // zero differs from 0xCD and therefore counts as written.
            size_t last = 0;
            for (size_t i = 0; i < slot.size; ++i)
                if (slot.mem[i] != kByteSentinel) last = i + 1;
            // Rounds up to whole two-byte units, so half a unit counts: with last = 33 this gives
            // 17, one more than an expectUnits of 16 allows.
            size_t unitsWritten = (last + 1) / 2;
            if (unitsWritten > slot.param->expectUnits)
                overrun.push_back(slot.param->name + ": " + std::to_string(unitsWritten) + " units written, a caller gives " +
                                  std::to_string(slot.param->expectUnits));
        }
    }
    // The outputs lie in the slots' own memory, so they can be rendered after the module is gone.
    FreeLibrary(lib.h);
    lib.h = nullptr;

    // What the export wrote.
    std::vector<std::string> lines;
    Json outputs = Json::object();
    for (auto& slot : slots) {
        const sig::Param& p = *slot.param;
        if (p.kind == Kind::Out) {
            if (slot.written()) {
                lines.push_back(p.name + " = " + std::to_string(slot.dword()));
                outputs[p.name] = slot.dword();
            } else {
                lines.push_back(p.name + " = (not written)");
                outputs[p.name] = nullptr;
            }
        } else if (p.kind == Kind::OutBuf) {
            if (slot.written()) {
                auto r = sig::render(p, slot.data(), slot.size);
                lines.insert(lines.end(), r.lines.begin(), r.lines.end());
                outputs[p.name] = r.json;
            } else {
                lines.push_back(p.name + " = (not written)");
                outputs[p.name] = nullptr;
            }
        }
    }
    lines.insert(lines.end(), changeLines.begin(), changeLines.end());

    // Printed even when the call failed: standard output gets one complete JSON document, and the
    // Failure thrown below goes to standard error.
    if (o.json) {
        Json args = Json::array();
        for (auto& a : o.args) args.push_back(a);
        Json j = {{"export", s->name},     {"library", libName},      {"arguments", args},
                  {"result", result},      {"lastError", err},        {"outputs", outputs},
                  {"wrotePastBuffer", !overrun.empty()}};
        if (!changes.empty()) j["changes"] = changes;
        print_json(j);
    } else {
        std::cout << s->name << " = " << result << '\n';
        for (auto& l : lines) std::cout << "  " << l << '\n';
    }
    // Comes before the check of the result, so an overrun is an error even when the export
    // returned nonzero, and is the one reported when both went wrong.
    if (!overrun.empty()) {
        std::string where;
        for (auto& w : overrun) where += (where.empty() ? "" : "; ") + w;
        throw Failure("export " + s->name + " wrote past its buffer (" + where + ")");
    }
    // A failure is said once, on standard error; an export that failed without setting a last
    // error is said as such rather than as "last error 0 (success)".
    if (!result)
        throw Failure(s->name + " returned 0" +
                      (err ? ", last error " + error_text(err) : std::string(" without setting a last error")));
    return 0;
}

}  // namespace

void add_call(CLI::App& app, Action& action) {
    // Shared because CLI11 writes into these members while parsing, after this function has
    // returned; the callback and the stored action hold copies of the pointer that keep them
    // alive.
    auto o = std::make_shared<Options>();
    auto* c = app.add_subcommand("call", "Call an export of norvane.dll by name and show what it returned and wrote");
    c->add_option("export", o->name, "Export name, e.g. GetIPMMode");
    c->add_option("args", o->args, "Arguments: numbers (decimal or 0x hex); FIELD=VALUE for SetSystemInfoEx");
    c->add_flag("--json", o->json, "Print the result as JSON");
    c->add_option("--library", o->library,
                  "Module to load instead of norvane.dll: a name searched as usual, or a unit path "
                  "such as \\windows\\norvane.dll");
    c->add_flag("--list", o->list, "List every export the console knows, with its arguments");
    c->footer(
        "Outputs are preset (0xdeadbeef, 0xCD bytes) and followed by guard bytes: an output the\n"
        "export did not write shows as (not written); writing past a buffer is an error.\n"
        "Examples:\n"
        "  norvane-terminal call WLanTurnon 1\n"
        "  norvane-terminal call GetIPMMode\n"
        "  norvane-terminal call GetKernelVerDate 16\n"
        "  norvane-terminal call SetSystemInfoEx \"Serial Number=NV72A0000000001\"\n"
        "  norvane-terminal call --list");
    // Only stores the action. run starts later, once the whole command line is parsed and --dir
    // has been applied.
    c->callback([o, &action] { action = [o] { return run(*o); }; });
}

}  // namespace nvt
