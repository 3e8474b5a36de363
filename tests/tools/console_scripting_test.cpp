// norvane-terminal as scripts use it: through a shell, with pipes and redirections, its exit
// codes, its errors on standard error and its JSON read back.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "unit_fixture.h"

namespace {

using Json = nlohmann::json;

const std::string kConsole = NORVANE_BIN_DIR "/norvane-terminal";

struct Result {
    int code = -1;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A shell line in which $NT stands for the console; standard output and error are kept apart
// unless the line redirects them itself.
Result Shell(const std::string& line, const nvtest::TempDir& tmp) {
    std::string script = tmp.path() + "/line.sh", out = tmp.path() + "/out", err = tmp.path() + "/err";
    // Under an emulator $NT is a small script that starts the console through it, so that "$NT"
    // stays one word.
    std::string nt = kConsole;
    if (nvtest::Emulated()) {
        nt = tmp.path() + "/nt";
        std::ofstream wrapper(nt, std::ios::trunc);
        wrapper << "#!/bin/sh\nexec";
        for (auto& word : nvtest::ProgramCommand(kConsole)) wrapper << " '" << word << "'";
        wrapper << " \"$@\"\n";
        wrapper.close();
        std::filesystem::permissions(nt, std::filesystem::perms::owner_all);
    }
    std::ofstream(script, std::ios::trunc) << "NT='" << nt << "'\n{ " << line << "\n} >'" << out << "' 2>'"
                                           << err << "' </dev/null\n";
    int status = std::system(("/bin/sh '" + script + "'").c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

// One row: a shell line, its exit code, fragments of its standard output and of its error.
struct Row {
    const char* label;
    std::string line;
    int code;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

class Scripting : public nvtest::UnitTest {
protected:
    void Run(const std::vector<Row>& rows) {
        for (auto& r : rows) {
            Result got = Shell(r.line, tmp_);
            EXPECT_EQ(got.code, r.code) << r.label << "\nout: " << got.out << "\nerr: " << got.err;
            for (auto& f : r.out)
                EXPECT_NE(got.out.find(f), std::string::npos) << r.label << ": no '" << f << "' in\n" << got.out;
            for (auto& f : r.err)
                EXPECT_NE(got.err.find(f), std::string::npos) << r.label << ": no '" << f << "' in\n" << got.err;
            // An error is said once, on standard error, as one line.
            if (got.code != 0) EXPECT_EQ(Count(got.err, "norvane-terminal: "), 1u) << r.label << "\n" << got.err;
            else EXPECT_EQ(got.err, "") << r.label;
        }
    }
    nvtest::TempDir tmp_;
};

TEST_F(Scripting, CommandLineErrorsAndHelp) {
    Run({
        {"unknown command, close names", "$NT stauts", 2, {}, {"unknown command 'stauts'", "did you mean status?"}},
        {"unknown command after --dir", "$NT --dir /tmp/x colll", 2, {}, {"unknown command 'colll'", "call"}},
        {"no command", "$NT", 2, {}, {"subcommand"}},
        {"help of a command", "$NT help call", 0, {"Usage: norvane-terminal call", "--library"}, {}},
        {"help of a sub-command", "$NT help fault add", 0, {"Usage: norvane-terminal fault add", "Kinds:"}, {}},
        {"help without a command", "$NT help", 0, {"Subcommands:", "report"}, {}},
        {"help of an unknown one", "$NT help reg exprot", 2, {}, {"help: unknown command 'reg exprot'", "export"}},
        {"negative count", "$NT trace -n -5", 2, {}, {"-n:", "'-5'"}},
        {"count not a number", "$NT trace -n many", 2, {}, {"-n:", "'many'"}},
        {"list takes no name", "$NT call --list GetIPMMode", 2, {}, {"call --list takes no export name"}},
        {"unknown sub-command", "$NT reg gte HKLM", 2, {}, {"unknown reg command 'gte'", "did you mean get?"}},
        {"unknown option before the command", "$NT -V", 2, {}, {"unknown option '-V'", "did you mean --version?"}},
        {"unknown option of a command", "$NT status --jsn", 2, {}, {"unknown option '--jsn' for status", "did you mean --json?"}},
        {"unknown option of a sub-command", "$NT fault list --jsno", 2, {}, {"'--jsno' for list", "--json"}},
    });
    Result v = Shell("$NT --version", tmp_);
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(std::regex_search(v.out, std::regex("^norvane-terminal [0-9]+\\.[0-9]+\\.[0-9]+ \\(the console")))
        << v.out;
}

// Output that cannot be written is a failure, never a success: a backup to a full disk.
TEST_F(Scripting, FullOutputFails) {
    Run({
        {"export to a full device", "$NT reg export HKLM > /dev/full", 1, {},
         {"cannot write to standard output: No space left on device"}},
        {"status to a full device", "$NT status > /dev/full", 1, {}, {"cannot write to standard output"}},
        {"json to a full device", "$NT report --json > /dev/full", 1, {}, {"cannot write to standard output"}},
        {"export to a pipe", "$NT reg export HKLM | head -c 10", 0, {"Windows"}, {}},
    });
}

TEST_F(Scripting, ImportFromStandardInput) {
    const std::string key = "'HKCU\\ControlPanel\\BackLight'";
    Run({
        {"export, change, import", "$NT reg export " + key + " - | sed 's/dword:00000050/dword:00000051/' | $NT reg import -",
         0, {"imported standard input: 1 key, 5 values set"}, {}},
        {"the change landed", "$NT reg get " + key + " ACBrightness", 0, {"dword 81"}, {}},
        {"malformed input changes nothing", "printf 'REGEDIT4\\n[HKEY_CURRENT_USER\\\\X]\\n\"A\"=dword:1\\nbad\\n' | $NT reg import -",
         1, {}, {"standard input: line", "nothing was imported"}},
        {"X not made", "$NT reg get 'HKCU\\X'", 1, {}, {"HKEY_CURRENT_USER\\X"}},
        {"empty input", "$NT reg import - < /dev/null", 1, {}, {"standard input"}},
    });
}

TEST_F(Scripting, JsonIsHonouredOrRefused) {
    Result list = Shell("$NT call --list --json", tmp_);
    ASSERT_EQ(list.code, 0) << list.err;
    Json exports = Json::parse(list.out);
    ASSERT_TRUE(exports.is_array());
    Json led;
    for (auto& e : exports)
        if (e["export"] == "ScanLEDTurnOn") led = e;
    ASSERT_TRUE(led.is_object()) << list.out;
    EXPECT_EQ(led["arguments"], Json({"COLOUR", "STATE"}));
    EXPECT_EQ(led["usage"], "ScanLEDTurnOn COLOUR STATE");

    Result clear = Shell("$NT trace --clear --json", tmp_);
    ASSERT_EQ(clear.code, 0) << clear.err;
    EXPECT_EQ(Json::parse(clear.out), Json({{"cleared", true}}));
}

// A failed call says its error once, on standard error; the result stays on standard output.
TEST_F(Scripting, FailedCallSaysItsErrorOnce) {
    Run({
        {"arm", "$NT fault add ioctl 0xFFFF2000", 0, {"fault 1"}, {}},
        {"device failure", "$NT call WLanTurnon 1", 1, {"WLanTurnon = 0\n"}, {"WLanTurnon returned 0, last error 31 (device failure)"}},
        {"bad argument", "$NT call SetIPMMode 7", 1, {"SetIPMMode = 0\n"}, {"last error 87 (invalid parameter)"}},
        {"json keeps the last error", "$NT call SetIPMMode 7 --json", 1, {"\"lastError\": 87"}, {"last error 87"}},
    });
    Result r = Shell("$NT call SetIPMMode 7", tmp_);
    EXPECT_EQ(r.out.find("last error"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("(success)"), std::string::npos) << r.err;
}

// status in words: every caption starts with a capital or is a name from the unit, never a
// record's raw camelCase key.
TEST_F(Scripting, StatusInWords) {
    Result r = Shell("$NT status", tmp_);
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::regex raw("^ *(- )?[a-z]+[A-Z][A-Za-z]*:");
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(std::regex_search(line, raw)) << line;
    for (const char* s : {"Directory: ", "Profile: default", "AC suspend timeout: 600", "Battery suspend timeout: 180"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
}

// The report as the technician's program shows it: its captions, grouped under their branches.
TEST_F(Scripting, Report) {
    Result r = Shell("$NT report", tmp_);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("  WLAN\n")),
              "SYSTEM Infomation\n"
              "  MODEL : NV7200\n"
              "  VERSION\n"
              "    BOOT : 2009.11.03  05.54.48\n"
              "    O S : 2009.11.05  14.20.07\n"
              "  S/N : NV72A0911030017\n");
    for (const char* s : {"  WLAN\n    Module Name : USI", "    Driver VER: 9.70.3-p37", "    F/W VER: ",
                          "    MAC : 00.1a.2b.3c.4d.5e", "  BLUETOOTH\n    Module Name : ", "  SCANNER\n    Module Name : "})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << " in\n" << r.out;

    // JSON: one document of schema 1, the fields by stable names, no captions, the texts without
    // their padding ("USI " is "USI"), the MAC addresses with colons.
    Result j = Shell("$NT report --json", tmp_);
    ASSERT_EQ(j.code, 0) << j.err;
    Json doc = Json::parse(j.out);
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["document"], "report");
    EXPECT_EQ(doc["unit"]["dir"], nv::terminal_dir());
    EXPECT_EQ(doc["unit"]["profile"], "default");
    EXPECT_TRUE(std::regex_match(doc["time"].get<std::string>(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")))
        << doc["time"];
    const std::vector<std::pair<Json::json_pointer, Json>> fields = {
        {"/model"_json_pointer, "NV7200"},
        {"/bootLoaderBuild"_json_pointer, "2009.11.03  05.54.48"},
        {"/serialNumber"_json_pointer, "NV72A0911030017"},
        {"/wlan/module"_json_pointer, "USI"},
        {"/wlan/driverVersion"_json_pointer, "9.70.3-p37"},
        {"/wlan/mac"_json_pointer, "00:1a:2b:3c:4d:5e"},
        {"/bluetooth/mac"_json_pointer, "00:12:34:56:78:9a"},
        {"/failures"_json_pointer, Json::array()},
    };
    for (auto& [at, want] : fields) EXPECT_EQ(doc.value(at, Json()), want) << at.to_string() << " in\n" << j.out;
    EXPECT_EQ(j.out.find("caption"), std::string::npos) << j.out;
    EXPECT_EQ(j.out.find("Module Name"), std::string::npos) << j.out;

    // A line that fails is shown with its error, and the report fails; in JSON the field is
    // null and the failure is listed with its last-error value.
    Run({
        {"IP helper gone", "$NT fault add module iphlpapi.dll --always", 0, {}, {}},
        {"report fails", "$NT report", 1, {"MAC : (failed: last error"}, {"GetSystemInfo failed for kind 7"}},
    });
    ASSERT_EQ(Shell("$NT fault add export 'btdrt.dll!BthReadLocalAddr' --always", tmp_).code, 0);
    Result failed = Shell("$NT report --json", tmp_);
    EXPECT_EQ(failed.code, 1);
    Json f = Json::parse(failed.out);
    EXPECT_TRUE(f["wlan"]["mac"].is_null()) << failed.out;
    EXPECT_TRUE(f["bluetooth"]["mac"].is_null()) << failed.out;
    EXPECT_EQ(f["model"], "NV7200");
    const Json want = Json::parse(R"([{"kind": 7, "field": "wlan.mac", "lastError": 0},
        {"kind": 8, "field": "bluetooth.module", "lastError": 127},
        {"kind": 9, "field": "bluetooth.mac", "lastError": 127}])");
    EXPECT_EQ(f["failures"], want) << failed.out;
}

// status --json: the same header, the state under "state", the extended record's texts by name.
TEST_F(Scripting, StatusDocument) {
    Result r = Shell("$NT status --json", tmp_);
    ASSERT_EQ(r.code, 0) << r.err;
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["document"], "status");
    EXPECT_EQ(doc["unit"]["model"], "NV7200");
    EXPECT_EQ(doc["state"]["driver"]["ipmMode"], 2);
    EXPECT_EQ(doc["state"]["driver"]["systemInfoEx"]["texts"]["serialNumber"], "NV72A0911030017");
    EXPECT_EQ(doc["state"]["driver"]["systemInfoEx"]["texts"]["wwanType"], "NONE");
}

// A unit's file that is not a database is named in the error; it is not taken for a missing unit.
TEST_F(Scripting, DamagedUnitIsNamed) {
    std::string unit = tmp_.path() + "/damaged";
    std::string setup = "mkdir -p '" + unit + "' && printf 'not a database, only text: %0200d' 0 > '" + unit + "/terminal.db'";
    ASSERT_EQ(Shell(setup, tmp_).code, 0);
    Run({
        {"status", "$NT --dir '" + unit + "' status", 1, {}, {unit + "/terminal.db", "not a database"}},
        // An export on such a unit fails as on a unit that is not ready.
        {"call", "$NT --dir '" + unit + "' call GetIPMMode", 1, {}, {"GetIPMMode returned 0, last error 21 (not ready)"}},
        {"init refuses to replace it unasked", "$NT --dir '" + unit + "' init", 1, {}, {"a unit already exists"}},
    });
}

// Registry names compare as the unit's registry compares them: by their simple upper case.
TEST_F(Scripting, RegistryNamesIgnoreCaseAcrossUnicode) {
    struct Case {
        const char* label;
        std::string written, read;
        bool same;
    };
    const std::vector<Case> cases = {
        {"ASCII", "Demo", "DEMO", true},
        {"Latin-1", "\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},                    // Été, éTÉ
        {"Latin Extended-A", "\xc4\x80", "\xc4\x81", true},                                   // Ā, ā
        {"Greek final sigma", "\xce\xa3", "\xcf\x82", true},                                  // Σ, ς
        {"Cyrillic", "\xd0\x96", "\xd0\xb6", true},                                           // Ж, ж
        {"Kelvin sign is not K", "\xe2\x84\xaa", "k", false},                                  // K, k
        {"dotted capital I is not i", "\xc4\xb0", "i", false},                                  // İ, i
    };
    for (auto& c : cases) {
        std::string key = "'HKLM\\Software\\Case" + c.written + "'";
        Result set = Shell("$NT reg set " + key + " V --type dword 7", tmp_);
        ASSERT_EQ(set.code, 0) << c.label << "\n" << set.err;
        Result get = Shell("$NT reg get 'HKLM\\Software\\Case" + c.read + "' V", tmp_);
        EXPECT_EQ(get.code, c.same ? 0 : 1) << c.label << "\n" << get.out << get.err;
        Shell("$NT reg delete " + key, tmp_);
    }
}

// Text that is not UTF-8 is refused where it is given, with the byte at fault, as reg import
// refuses it in a file; nothing is written.
TEST_F(Scripting, InvalidUtf8IsRefused) {
    Run({
        {"data", "$NT reg set 'HKLM\\Software\\T' V --type sz \"$(printf 'x\\303(y')\"", 2, {},
         {"DATA: invalid UTF-8 at byte 2"}},
        {"value name", "$NT reg set 'HKLM\\Software\\T' \"$(printf 'V\\377')\" --type dword 1", 2, {},
         {"value name: invalid UTF-8 at byte 2"}},
        {"key", "$NT reg get \"$(printf 'HKLM\\\\S\\300\\257')\"", 2, {}, {"key: invalid UTF-8 at byte 7"}},
        {"multi_sz item", "$NT reg set 'HKLM\\Software\\T' M --type multi_sz ok \"$(printf '\\355\\240')\"", 2, {},
         {"DATA: invalid UTF-8 at byte 1"}},
        {"nothing written", "$NT reg get 'HKLM\\Software\\T'", 1, {}, {"HKEY_LOCAL_MACHINE\\Software\\T"}},
        {"the same bytes in a file", "printf 'REGEDIT4\\n\\n[HKEY_LOCAL_MACHINE\\\\Software\\\\T]\\n\"V\"=\"x\\303(y\"\\n' | $NT reg import -",
         1, {}, {"line 4: invalid UTF-8"}},
    });
}

// A profile file is checked before the unit is touched; the error names file and field.
TEST_F(Scripting, ProfilesAreChecked) {
    struct Case {
        const char* label;
        std::string profile;
        std::string error;  // "" when the profile is good
    };
    const std::vector<Case> cases = {
        {"a typo", R"({"modle": "NV7200"})", "modle: unknown field (did you mean model?)"},
        {"wrong type", R"({"driver": {"wlanPower": "on"}})", "driver.wlanPower: expected an integer, got a string"},
        {"out of range", R"({"cpld": [1, 2, 256]})", "cpld[2]: at most 255, got 256"},
        {"too long", R"({"model": "NV7200XYZW"})", "model: at most 9 characters, got 10"},
        {"not an object", R"([1])", "the profile: expected an object, got an array"},
        {"a registry value", R"({"registry": {"HKEY_LOCAL_MACHINE\\X": {"V": {"dowrd": 1}}}})",
         "registry.HKEY_LOCAL_MACHINE\\X.V.dowrd: unknown field (did you mean dword?)"},
        {"not JSON", R"({"model": )", "not valid JSON: parse error at line 1"},
        {"a patch of the default", R"({"base": "default", "name": "mine", "driver": {"wlanPower": 1},
           "registry": {"HKEY_LOCAL_MACHINE\\Comm\\SDIO8686": null}})", ""},
        // A merge patch removes an inherited field with null, of whatever type the field has.
        {"a patch drops inherited fields", R"({"base": "default", "model": null, "driver": {"wlanPower": null}})", ""},
        {"null without a base", R"({"model": null})", "model: expected a string, got null"},
        {"a patch names known fields only", R"({"base": "default", "modle": null})",
         "modle: unknown field (did you mean model?)"},
        {"the base itself is not null", R"({"base": null})", "base: expected a string, got null"},
    };
    for (auto& c : cases) {
        std::string file = tmp_.path() + "/profile.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.profile;
        Result r = Shell("$NT --dir '" + tmp_.path() + "/unit' init --force --profile '" + file + "'", tmp_);
        if (c.error.empty()) {
            EXPECT_EQ(r.code, 0) << c.label << "\n" << r.err;
            continue;
        }
        EXPECT_EQ(r.code, 1) << c.label;
        EXPECT_NE(r.err.find(file + ": " + c.error), std::string::npos) << c.label << "\n" << r.err;
    }
    // The dropped field is gone from the unit, not set to anything: the default's model is
    // replaced by the empty default.
    {
        std::string file = tmp_.path() + "/profile.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"base": "default", "model": null})";
        Result init = Shell("$NT --dir '" + tmp_.path() + "/unit' init --force --profile '" + file + "'", tmp_);
        ASSERT_EQ(init.code, 0) << init.err;
        Result status = Shell("$NT --dir '" + tmp_.path() + "/unit' status --json", tmp_);
        ASSERT_EQ(status.code, 0) << status.err;
        EXPECT_EQ(nlohmann::json::parse(status.out)["state"]["model"], "");
    }
    // The shipped profiles and the format agree.
    for (const char* name : {"default", "usi", "mmc", "csr"}) {
        Result r = Shell("$NT --dir '" + tmp_.path() + "/unit' init --force --profile '" + NORVANE_SOURCE_DIR +
                             "/terminal/profiles/" + name + ".json'",
                         tmp_);
        EXPECT_EQ(r.code, 0) << name << "\n" << r.err;
    }
}

}  // namespace
