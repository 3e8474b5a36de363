// init and status: making a unit, and showing everything it keeps.
#include <filesystem>
#include <iostream>
#include <memory>

#include "common.h"
#include "fleet_json.h"

namespace nvt {

namespace {

// ---- init -------------------------------------------------------------------------------------

struct InitOptions {
    std::string profile = "default";
    bool force = false;
    bool shared = false;
};

// Both checks throw before terminal_init is called, so a wrong profile or an existing unit without
// --force ends the command with that unit untouched.
int run_init(const InitOptions& o) {
    std::string dir = nv::terminal_dir();
    auto shipped = nv::shipped_profiles();
    bool isShipped = false;
    std::string names;
    for (auto& n : shipped) {
        isShipped |= n == o.profile;
        names += (names.empty() ? "" : ", ") + n;
    }
    // A shipped name is accepted without looking at the file system; anything else must be the
    // path of a regular file, relative paths being taken from the current directory.
    if (!isShipped && !std::filesystem::is_regular_file(o.profile))
        throw UsageError("no profile named '" + o.profile + "' (shipped: " + names +
                         "; or give the path of a profile file)");
    // Read before terminal_init, since afterwards it could no longer tell a replaced unit from a
    // new one in the closing message.
    bool existed = nv::terminal_exists(dir);
    if (existed && !o.force)
        throw Failure("a unit already exists at " + dir + " (add --force to replace it)");
    nv::terminal_init(dir, o.profile, o.force, o.shared);
    // The profile name is read back from the unit just made and shown only for a profile file:
    // "profile file ./my-unit.json (csr)" if the status says csr, without the brackets if it names
    // none.
    std::string name = Json::parse(nv::unit_status_json()).value("profile", "");
    std::string from = isShipped ? "profile " + o.profile
                                 : "profile file " + o.profile + (name.empty() ? "" : " (" + name + ")");
    std::cout << (existed ? "replaced the unit at " : "new unit at ") << dir << " from " << from << '\n';
    return 0;
}

// ---- status -----------------------------------------------------------------------------------

int run_status(bool json) {
    require_unit();
    // Each driver and service of the unit words its own part of the text.
    if (json) {
        // The documented shape: the header, then the unit's state as its drivers and services
        // give it, with the extended record's texts under their names.
        Json state = Json::parse(nv::unit_status_json());
        // Each level is checked before it is entered, so a state without the extended record is
        // printed as it came. Otherwise the texts are replaced in place, array by labelled object.
        if (auto d = state.find("driver"); d != state.end() && d->is_object())
            if (auto x = d->find("systemInfoEx"); x != d->end() && x->is_object() && x->contains("texts"))
                (*x)["texts"] = label_system_info_ex((*x)["texts"]);
        // The header takes profile and model from state, so it must be built before state is moved
        // into the document.
        Json doc = fleet_document("status", state);
        doc["state"] = std::move(state);
        print_json(doc);
    } else
        std::cout << nv::unit_status_text();
    return 0;
}

}  // namespace

// Parsing runs nothing here: a subcommand's callback only stores the work in action, which the
// caller runs later. The callbacks hold action by reference, so it must outlive app.
void add_init_status(CLI::App& app, Action& action) {
    // CLI11 keeps references to these fields and writes them while parsing, after this function
    // has returned. The callback and the stored action share ownership, which keeps the options
    // alive until the command has run.
    auto o = std::make_shared<InitOptions>();
    auto* init = app.add_subcommand("init", "Make a fresh unit in the terminal directory");
    std::string names;
    for (auto& n : nv::shipped_profiles()) names += (names.empty() ? "" : ", ") + n;
    init->add_option("--profile", o->profile,
                     "Shipped profile name (" + names + ") or the path of a profile file")
        ->capture_default_str();
    init->add_flag("--force", o->force, "Replace an existing unit");
    init->add_flag("--shared", o->shared,
                   "Let every user of this machine read the unit (its folder 0755, its files 0644); "
                   "without it only you can (0700, 0600). Only you can write it either way");
    init->footer("Examples:\n  norvane-terminal init\n  norvane-terminal --dir /tmp/unit2 init --profile csr\n"
                 "  norvane-terminal init --force --profile ./my-unit.json\n"
                 "  norvane-terminal init --shared");
    init->callback([o, &action] { action = [o] { return run_init(*o); }; });

    // Shared for the same reason as the init options: the flag is written at parse time and read
    // when the action runs.
    auto json = std::make_shared<bool>(false);
    auto* status = app.add_subcommand("status", "Show everything the unit keeps");
    status->add_flag("--json", *json,
                     "Print the state as one JSON object (schema " + std::to_string(kJsonSchema) +
                         "): unit identity and time, then the unit's state under \"state\"");
    status->callback([json, &action] { action = [json] { return run_status(*json); }; });
}

}  // namespace nvt
