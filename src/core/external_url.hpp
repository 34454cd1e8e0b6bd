// The addresses the shell hands to the desktop's default handler (the system browser, the mail program):
// http, https and mailto only. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

// The parser's serialisation of `text` when it is an absolute http, https or mailto URL. Always open this,
// never the caller's text: raw text may carry blanks, tabs or newlines that the parser strips and the
// opener reads otherwise. Fails with the parser's error or "unsupported external URL scheme".
Result<std::string> external_url(std::string_view text);

}  // namespace korvanta
