// The answer to one call of a page: a JSON value, keys in the order they were written, or an error whose
// message goes to the page. The shell's command table answers with it, on whichever thread ran the
// command; the bridge serialises it once there, when it sends the reply.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace korvanta {

using CommandAnswer = Result<nlohmann::ordered_json>;
// Call it exactly once, from any thread, now or later.
using CommandReply = std::function<void(CommandAnswer)>;

}  // namespace korvanta
