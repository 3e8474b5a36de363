// The registry with many entries in one key (see wide_keys.cpp).
#pragma once

#include <string>

// Makes its own units beside base (removed at the end), runs the given rounds and prints the
// tables; false when a ratio misses its target or a row could not be measured. bin is the
// folder of the built programs (the console's export and import are measured through it).
bool RunWideKeyTables(const std::string& base, const std::string& bin, int rounds);
