// trace and fault: what the unit's operations did, and making pieces of the unit fail.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "common.h"

namespace nvt {

namespace {

// ---- trace ------------------------------------------------------------------------------------

struct TraceOptions {
    // Kept as text so that run_trace does the conversion and the range check with parse_number,
    // naming "-n" in any complaint.
    std::string count = "20";
    bool follow = false;
    bool json = false;
    bool clear = false;
};

// The one thing the signal handler touches. The follow loop polls it, so no output or cleanup runs
// inside the handler.
std::atomic<bool> g_interrupted{false};

void on_interrupt(int) { g_interrupted = true; }

std::string clock_time(double t) {
    time_t secs = static_cast<time_t>(t);
    int ms = static_cast<int>((t - static_cast<double>(secs)) * 1000.0);
    if (ms < 0) ms = 0;
    if (ms > 999) ms = 999;
    struct tm tm {};
    localtime_r(&secs, &tm);
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return b;
}

std::string trace_line(const nv::TraceRecord& r) {
    std::string l = clock_time(r.time) + " " + std::to_string(r.pid) + ":" + std::to_string(r.tid) + " " + r.line();
    if (r.error) l += " [error " + std::to_string(r.error) + "]";
    return l;
}

Json trace_json(const nv::TraceRecord& r) {
    return {{"seq", r.seq},   {"time", r.time},     {"pid", r.pid},       {"tid", r.tid},
            {"op", r.op},     {"args", r.args},     {"result", r.result}, {"error", r.error}};
}

// The number is parsed before the unit is required, so a bad -n is reported first. Clearing comes
// before reading, so --clear --follow starts from an emptied trace, while --clear alone returns
// without showing any records.
int run_trace(const TraceOptions& o) {
    size_t count = static_cast<size_t>(parse_number(o.count, 1000000, "-n"));
    require_unit();
    if (o.clear) {
        nv::trace_clear();
        if (!o.follow) {
            if (o.json)
                print_json({{"cleared", true}});
            else
                std::cout << "trace cleared\n";
            return 0;
        }
    }
    auto recs = nv::trace_tail(count);
    // The position following resumes from. With records shown it is the last one's seq, so
    // anything added while they were being printed is still picked up by the first poll; with
    // none, as after -n 0, the current mark stands in.
    int64_t last = recs.empty() ? nv::trace_mark() : recs.back().seq;
    // An array needs a closing bracket, which an endless follow could never write; that mode
    // prints one compact object per line instead.
    if (o.json && !o.follow) {
        Json a = Json::array();
        for (auto& r : recs) a.push_back(trace_json(r));
        print_json(a);
        return 0;
    }
    auto show = [&](const nv::TraceRecord& r) {
        // The replace handler substitutes invalid UTF-8 in a record; the default one would throw
        // and end the follow.
        if (o.json)
            std::cout << trace_json(r).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
        else
            std::cout << trace_line(r) << '\n';
    };
    for (auto& r : recs) show(r);
    std::cout.flush();
    if (!o.follow) return 0;

    // Until interrupted: whatever any process adds, every 100 ms.
    struct sigaction sa {};
    // Installed only for following, after the backlog is printed. Until then the signals keep
    // their earlier disposition; from here on they end the loop and the command returns 0.
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (!g_interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto& r : nv::trace_since(last)) {
            show(r);
            // Advanced per record, so the next poll asks only for what came after it. An empty
            // poll leaves it unchanged.
            last = r.seq;
        }
        std::cout.flush();
        if (!std::cout) break;  // the reader went away
    }
    return 0;
}

// ---- fault ------------------------------------------------------------------------------------

struct FaultOptions {
    // Shared by the three fault subcommands: add uses all but json and id, list uses json, and
    // clear uses id, where empty means every fault.
    std::string kind, target;
    std::string count = "1";
    bool always = false;
    std::string error;
    bool json = false;
    std::string id;
};

// The kinds, what each makes fail and what its target is: the platform's own table of them.
std::string kinds_help() {
    std::string s = "Kinds:\n";
    // Pads names to a column of 9 with at least one space after longer ones: "ioctl" gets 4
    // spaces, "driver" gets 3.
    for (auto& k : nv::fault_kind_table())
        s += "  " + k.name + std::string(k.name.size() < 9 ? 9 - k.name.size() : 1, ' ') + k.meets +
             "; target: " + k.target + "\n";
    s += "Examples:\n"
         "  norvane-terminal fault add ioctl 0xFFFF2000            (the next WLAN power request fails)\n"
         "  norvane-terminal fault add driver MIS1: --always --error 55\n"
         "  norvane-terminal fault add export norvane.dll!GetIPMMode --count 2";
    return s;
}

// Negative means no limit, matching the -1 that run_fault_add passes for --always.
std::string remaining_text(int64_t r) {
    if (r < 0) return "always";
    return r == 1 ? "once more" : std::to_string(r) + " more times";
}

int run_fault_add(const FaultOptions& o) {
    // An unknown kind, or a target no call could ever meet, is refused with what would do.
    if (auto problem = nv::fault_target_problem(o.kind, o.target); !problem.empty())
        throw UsageError(problem.rfind("unknown", 0) == 0 ? problem : "fault add " + o.kind + ": " + problem);
    // Refused beyond its range, never clamped: a count that cannot be kept is not kept.
    auto outOfRange = [&] {
        return UsageError("fault add: --count must be a whole number from 1 to " +
                          std::to_string(nv::kFaultMaxStrikes) + " (or --always), got '" + o.count + "'");
    };
    // Two checks share one message: parse_number rejects non-numbers and values above
    // kFaultMaxStrikes, and its error is replaced by outOfRange; a 0 parses and is caught by the
    // test below 1.
    int64_t count = 0;
    try {
        count = static_cast<int64_t>(parse_number(o.count, static_cast<uint64_t>(nv::kFaultMaxStrikes), "--count"));
    } catch (const UsageError&) {
        throw outOfRange();
    }
    if (count < 1) throw outOfRange();
    // Zero stands for the kind's usual error, so omitting --error and giving 0 have the same
    // effect.
    uint32_t error = o.error.empty() ? 0 : static_cast<uint32_t>(parse_number(o.error, 0xFFFFFFFFu, "--error"));
    require_unit();
    int64_t id = nv::fault_add(o.kind, o.target, o.always ? -1 : count, error);
    // Shows the target as the unit lists it, which may differ from what was typed. The typed text
    // remains if the new fault is no longer in the list.
    std::string target = o.target;
    for (auto& f : nv::fault_list())
        if (f.id == id) target = f.target;
    std::cout << "fault " << id << ": " << o.kind << " " << target << ", strikes "
              << (o.always ? std::string("always") : count == 1 ? std::string("once") : std::to_string(count) + " times")
              << ", error " << (error ? std::to_string(error) : std::string("as usual")) << '\n';
    return 0;
}

int run_fault_list(bool json) {
    require_unit();
    auto faults = nv::fault_list();
    if (json) {
        Json a = Json::array();
        for (auto& f : faults)
            a.push_back({{"id", f.id}, {"kind", f.kind}, {"target", f.target}, {"remaining", f.remaining},
                         {"error", f.error}});
        print_json(a);
        return 0;
    }
    if (faults.empty()) {
        std::cout << "no faults\n";
        return 0;
    }
    for (auto& f : faults)
        std::cout << f.id << "  " << f.kind << "  " << f.target << "  " << remaining_text(f.remaining) << "  error "
                  << (f.error ? std::to_string(f.error) : std::string("as usual")) << '\n';
    return 0;
}

int run_fault_clear(const std::string& idText) {
    // No value means clear everything, so an explicit 0 is still looked up as a fault number. The
    // INT64_MAX limit keeps the cast from changing the value.
    std::optional<int64_t> id;
    if (!idText.empty()) id = static_cast<int64_t>(parse_number(idText, INT64_MAX, "ID"));
    require_unit();
    if (id) {
        bool found = false;
        // Looked up first so that an unknown number ends in a failure instead of a "cleared"
        // message.
        for (auto& f : nv::fault_list()) found |= f.id == *id;
        if (!found) throw Failure("no fault " + std::to_string(*id) + " (see: norvane-terminal fault list)");
        nv::fault_clear(id);
        std::cout << "fault " << *id << " cleared\n";
    } else {
        // Counted before clearing, since the list can't tell afterwards how many there were.
        size_t n = nv::fault_list().size();
        nv::fault_clear();
        std::cout << n << (n == 1 ? " fault" : " faults") << " cleared\n";
    }
    return 0;
}

}  // namespace

// Parsing only stores an action to be run later. CLI11 writes into the option fields by reference,
// and the lambdas hold shared pointers to them, so the options outlive this function.
void add_trace_fault(CLI::App& app, Action& action) {
    auto t = std::make_shared<TraceOptions>();
    auto* trace = app.add_subcommand("trace", "Show the unit's recent operations, or follow them live");
    trace->add_option("-n", t->count, "How many recent records to show (0 to 1000000)")->capture_default_str();
    trace->add_flag("--follow,-f", t->follow, "Keep showing new records (every 100 ms) until Ctrl-C");
    trace->add_flag("--json", t->json, "JSON: an array, or with --follow one object per line");
    trace->add_flag("--clear", t->clear, "Delete the trace first");
    trace->footer("Each line: time pid:tid op(args) = result [error N]\n"
                  "Examples:\n  norvane-terminal trace -n 12\n  norvane-terminal trace --clear --follow");
    trace->callback([t, &action] { action = [t] { return run_trace(*t); }; });

    auto f = std::make_shared<FaultOptions>();
    auto* fault = app.add_subcommand("fault", "Make a piece of the unit fail: add, list, clear faults");
    fault->require_subcommand(1);
    auto* add = fault->add_subcommand("add", "Add a fault");
    add->add_option("kind", f->kind, "Fault kind (below)")->required();
    add->add_option("target", f->target, "What fails (below)")->required();
    auto* count = add->add_option("--count", f->count, "Strike this many times, 1 to " + std::to_string(nv::kFaultMaxStrikes) + " (default: once)");
    // Giving both --always and --count is a parse error, so run_fault_add never has to choose
    // between them.
    add->add_flag("--always", f->always, "Strike every time until cleared")->excludes(count);
    add->add_option("--error", f->error, "Last-error code to fail with (default: the usual one of the kind)");
    add->footer(kinds_help());
    add->callback([f, &action] { action = [f] { return run_fault_add(*f); }; });

    auto* list = fault->add_subcommand("list", "List the faults armed on the unit");
    list->add_flag("--json", f->json, "Print the faults as JSON");
    list->callback([f, &action] { action = [f] { return run_fault_list(f->json); }; });

    auto* clear = fault->add_subcommand("clear", "Clear one fault, or all");
    clear->add_option("id", f->id, "Fault number (see fault list); all faults when omitted");
    clear->callback([f, &action] { action = [f] { return run_fault_clear(f->id); }; });
}

}  // namespace nvt
