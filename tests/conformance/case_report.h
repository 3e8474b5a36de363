// How the two Windows runners report the conformance cases: a line a case ("ok" or "FAIL",
// table.case, what the case saw or why it failed) and the count at the end; with --json one JSON
// array of {table, case, passed, detail} instead.
#pragma once

#include <cstdio>
#include <string>

#include "conformance_cases.h"

namespace conformance {

class CaseReport {
public:
    explicit CaseReport(bool json) : json_(json) {}

    void add(const std::string& table, const std::string& name, bool ok, const std::string& detail) {
        ++number_;
        if (!ok) ++failed_;
        if (json_) {
            out_ += Fmt("%s\n  {\"table\": \"%s\", \"case\": \"%s\", \"passed\": %s, \"detail\": ",
                        number_ > 1 ? "," : "", table.c_str(), name.c_str(), ok ? "true" : "false") +
                    JsonText(detail) + "}";
        } else {
            std::printf("%-4s %s.%s%s%s\n", ok ? "ok" : "FAIL", table.c_str(), name.c_str(),
                        detail.empty() ? "" : ": ", detail.c_str());
            std::fflush(stdout);
        }
    }
    // The number the next case gets (from 1).
    int next() const { return number_ + 1; }
    // Prints the array or the count; the runner's exit code: 0 when every case passed, else 1.
    int finish() const {
        if (json_)
            std::printf("%s\n]\n", out_.c_str());
        else
            std::printf("%d of %d cases passed\n", number_ - failed_, number_);
        return failed_ ? 1 : 0;
    }

private:
    static std::string JsonText(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "\"";
    }

    bool json_;
    int number_ = 0, failed_ = 0;
    std::string out_ = "[";
};

}  // namespace conformance
