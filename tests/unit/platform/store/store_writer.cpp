// A process that saves the state file in a loop until it is killed, for the test that kills it.
//   store_writer DIRECTORY
// It continues from the number in the file it finds, writes "opened" once the store is open, then for each
// next number writes the number and saves that number's document. Output goes straight to the pipe, so
// what the test reads after the kill is everything that was said before it.
#include <unistd.h>

#include <chrono>
#include <string>

#include "store_writer_documents.hpp"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvanta;
  if (argc != 2) return 2;
  // No automatic saves: every write is one of the saves below.
  auto store = JsonFileStore::open(argv[1], "desktop-shell.json", std::chrono::hours(24));
  if (!store) return 3;
  int number = 0;
  if (auto value = (*store)->get("desktop")) {
    if (auto stored = read_stored_desktop_state(*value)) number = stored->unread_count;
  }
  say("opened");
  for (;;) {
    ++number;
    say(std::to_string(number));
    (*store)->set("desktop", to_json_value(test_support::writer_state(number)));
    if (!(*store)->save()) return 4;
  }
}
