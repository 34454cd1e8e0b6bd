// Deep links from launch arguments (launch_deep_links.hpp): made by `run` on the main thread; fed later
// launches on the single-instance service's thread and asked by the setup hook on the main thread.
#include "platform/deep_link/launch_deep_links.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace korvanta {
namespace {

bool same_scheme(std::string_view document_scheme, std::string_view parsed_scheme) {
  // The parser writes schemes in lower case; the document's may be written in any case.
  return std::ranges::equal(document_scheme, parsed_scheme, [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == b;
  });
}

void report_ignored(std::string_view argument) {
  std::fprintf(stderr, "ignored launch argument \"%s\": not a deep link of a registered scheme\n",
               printable_argument(argument).c_str());
}

}  // namespace

std::vector<url::Url> deep_links_in_arguments(std::span<const std::string> arguments,
                                              std::span<const std::string> schemes,
                                              std::span<const std::string> own_flags,
                                              const std::function<void(std::string_view argument)>& ignored) {
  std::vector<url::Url> links;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (std::ranges::find(own_flags, argument) != own_flags.end()) continue;
    auto parsed = url::parse(argument);
    const bool registered = parsed && std::ranges::any_of(schemes, [&](const std::string& scheme) {
                              return same_scheme(scheme, parsed->scheme());
                            });
    if (registered) {
      links.push_back(std::move(*parsed));
    } else if (ignored) {
      ignored(argument);
    }
  }
  return links;
}

std::string printable_argument(std::string_view argument) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    } else {
      text += c;
    }
  }
  return text;
}

LaunchDeepLinks::LaunchDeepLinks(std::vector<std::string> schemes, std::vector<std::string> own_flags,
                                 std::vector<std::string> arguments)
    : schemes_(std::move(schemes)),
      own_flags_(std::move(own_flags)),
      start_up_arguments_(std::move(arguments)) {}

LaunchDeepLinks::~LaunchDeepLinks() { stop(); }

std::vector<url::Url> LaunchDeepLinks::links_in(std::span<const std::string> arguments) const {
  return deep_links_in_arguments(arguments, schemes_, own_flags_, report_ignored);
}

Result<std::vector<url::Url>> LaunchDeepLinks::start_up_links() { return links_in(start_up_arguments_); }

void LaunchDeepLinks::subscribe(DeepLinkHandler handler) {
  if (subscribed_) return;
  subscribed_ = true;
  handler_ = std::move(handler);
  (void)delivery_.start();
}

void LaunchDeepLinks::take_launch_arguments(std::span<const std::string> arguments) {
  auto links = links_in(arguments);
  if (links.empty()) return;
  // After `stop` the batch is dropped.
  (void)delivery_.post([this, links = std::move(links)](std::stop_token) { handler_(links); });
}

void LaunchDeepLinks::report_skipped(const url::Url& link, const Error& error) {
  std::fprintf(stderr, "skipped deep link \"%s\": %s\n", printable_argument(link.href()).c_str(),
               printable_argument(error.chain()).c_str());
}

void LaunchDeepLinks::stop() { delivery_.stop(); }

}  // namespace korvanta
