// The documents that store_writer saves one after the other, shared with the test that kills it. Their
// sizes differ widely from one number to the next, so a file cut short or mixed from two saves shows.
#pragma once

#include <string>

#include "core/contract.hpp"
#include "platform/store/json_file_store.hpp"

namespace korvanta::test_support {

inline StoredDesktopState writer_state(int number) {
  StoredDesktopState state;
  state.unread_count = number;
  state.last_remote_route = "/dashboard/" + std::to_string(number);
  for (int i = 0; i < number % 7; ++i) {
    state.pending_deep_links.push_back("korvanta://dashboard/" + std::to_string(number) + "/" +
                                       std::string(static_cast<std::size_t>(40 * i), 'l'));
  }
  for (int i = 0; i < number % 5; ++i) {
    state.recent_notifications.push_back({"n-" + std::to_string(number) + "-" + std::to_string(i), "Title",
                                          std::string(static_cast<std::size_t>(300 * (i + 1)), 'b'), "/x",
                                          number, false, "t", i});
  }
  return state;
}

// The file as the store writes it after saving `writer_state(number)`.
inline std::string writer_file_text(int number) {
  return store_document_text(nlohmann::json{{"desktop", to_json_value(writer_state(number))}});
}

}  // namespace korvanta::test_support
