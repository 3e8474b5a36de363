// Text in double quotes with C escapes: how the trace shows a string argument and how the
// console shows a name or a value. Standard library only, so that both can link it.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// The UTF-8 text in double quotes; a double quote, a backslash and every control character
// (below 0x20, and 0x7F) escaped: \" \\ \r \n \t, the rest as \xNN. Other bytes pass as they are.
std::string quoted(std::string_view utf8);

}  // namespace nv
