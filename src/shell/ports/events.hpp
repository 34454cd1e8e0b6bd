// Events to the pages and to in-process listeners. Implemented by the toolkit; the apply path calls it from
// any thread.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace korvanta {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with a JSON payload to every page that listens and to in-process listeners. May be
  // called from any thread and never blocks: it only queues the event, so no listener runs before it
  // returns and a caller may hold a lock across it.
  virtual Status emit(std::string_view event, std::string_view json_payload) = 0;
};

}  // namespace korvanta
