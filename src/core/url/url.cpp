// The URL parser (url.hpp): called by the shell, the toolkit's windows and bridge, and the core's rules,
// on the main thread or the worker that handles a command. Pure; any thread.
#include "core/url/url.hpp"

#include <cstdint>
#include <string>

#include "core/url/encoding.hpp"
#include "core/url/host.hpp"
#include "core/url/messages.hpp"

namespace korvanta::url {

using detail::append_encoded;
using detail::EncodeSet;
namespace message = detail::message;

namespace {

// Input bytes are read as unsigned values from 0 to 255, so -1 cannot collide with one. This is
// why the current character is held in an int and not in a char.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Lets the port state drop a port that the scheme already implies. For a non-special scheme the
// result is empty, which equals no number, so a written port is then kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Matches exactly two characters, with either ":" or "|" after the letter.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Only the colon form counts here, because the path state rewrites a first segment "C|" of a file
// URL to "C:" before storing it.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter must fill a whole segment: "C|" and "C:/x" qualify, while "C:x" does not, since its
// third character is no delimiter.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only `a` is folded, so `lower` must already be in lower case. "%2E" matches "%2e" this way.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_case_insensitive(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.") ||
         equals_ascii_case_insensitive(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces are trimmed, every tab and newline removed, and
// ill-formed UTF-8 replaced, so that the state machine sees a clean scalar-value string.
std::string clean_input(std::string_view input) {
  // Input made up only of such characters moves `begin` up to `end`, and the result is empty. The
  // unsigned casts matter: where char is signed, a UTF-8 byte of 0x80 or above would compare as
  // negative and be trimmed.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  detail::append_well_formed_utf8(out, input.substr(begin, end - begin), /*skip_tab_newline=*/true);
  return out;
}

// An opaque path is its single stored element with no slash added. Otherwise a slash goes before
// each segment, so {"a", ""} gives "/a/" and an empty list gives "".
std::string serialize_path(const Url& url) {
  if (url.has_opaque_path()) return url.path_segments().empty() ? std::string() : url.path_segments().front();
  std::string out;
  for (const std::string& segment : url.path_segments()) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

}  // namespace

// A friend of Url, so it can fill the private fields directly. Text flows from the raw input
// through clean_input into one loop in `run`, where each state consumes characters, writes
// finished components to the Url and picks the next state. All progress lives in locals of `run`,
// and a failure returns before the partly filled Url can reach the caller.
class Parser {
 public:
  static Result<Url> run(std::string_view raw, const Url* base);

 private:
  // SpecialRelativeOrAuthority, Relative and RelativeSlash are entered only when a base exists,
  // and the latter two dereference it unchecked. A new transition into them must keep that true.
  // The file states test the base themselves.
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // A file URL never loses a lone drive letter: ".." on the path {"C:"} leaves it as it is. On an
  // empty path the call does nothing, so surplus ".." segments have no effect.
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_windows_drive_letter(url.path_[0]))
      return;
    if (!url.path_.empty()) url.path_.pop_back();
  }

  static void set_host(Url& url, detail::Host host) {
    url.host_ = std::move(host.serialized);
    url.host_kind_ = host.kind;
  }

  // Path and query are left to the caller, because a reference that starts with a slash keeps the
  // base's authority but neither of those.
  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.host_kind_ = base.host_kind_;
    url.port_ = base.port_;
  }
};

Result<Url> Parser::run(std::string_view raw, const Url* base) {
  // Tested on the raw size, before any copy is made, so characters that cleaning would remove
  // count too.
  if (raw.size() > UINT32_MAX) return fail(message::kTooLong);
  const std::string input = clean_input(raw);
  // Signed, like the pointer it is compared with, because the pointer drops to -1 when a state
  // steps back from the first character.
  const auto length = static_cast<std::ptrdiff_t>(input.size());

  Url url;
  State state = State::SchemeStart;
  // Holds the pending text of the current component. Two transitions carry text over on purpose:
  // the first scheme letter goes into Scheme, and a drive letter goes from FileHost into Path.
  // Other states expect to find it empty on entry, so whoever leaves a state must clear it.
  std::string buffer;
  bool special = false;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // The loop follows the standard's pointer: states may step it back by one (or more, in the
  // authority state) to hand the current code point to the next state.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    // This is one byte, not a whole code point. That is enough because the delimiters are ASCII
    // and the bytes of a multi-byte UTF-8 sequence are all 0x80 or above.
    const int c = pointer < length ? static_cast<unsigned char>(input[pointer]) : kEof;
    const auto remaining_starts_with = [&](char next) {
      return pointer + 1 < length && input[pointer + 1] == next;
    };
    const auto remaining = [&] { return std::string_view(input).substr(static_cast<std::size_t>(pointer)); };
    // Computed before the state runs, so it does not see a change that the state itself makes to
    // `special`.
    const bool is_slash = c == '/' || (special && c == '\\');
    // Runs of code points that a state only appends are handled in one step, up to (not including) the
    // next byte of `stops`; the pointer is left on the last byte of the run.
    const auto take_run = [&](std::string_view stops) {
      // For "ab?x" at pointer 0 with "?" as the stop, `end` is 2, the pointer becomes 1, "ab" is
      // returned and the loop's increment lands on "?". The current character must not be a stop
      // itself: the run would be empty, the pointer would step back, and the same character would
      // be read forever. Empty `stops` take all the rest.
      const std::size_t begin = static_cast<std::size_t>(pointer);
      std::size_t end = std::string_view(input).find_first_of(stops, begin);
      if (end == std::string_view::npos) end = input.size();
      pointer = static_cast<std::ptrdiff_t>(end) - 1;
      return std::string_view(input).substr(begin, end - begin);
    };

    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Cancels the loop's increment, so the next state reads the same character. This also
          // works at the end of the input, where the next state sees kEof again.
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          // A moved-from string has unspecified content, so it must be cleared before the next
          // state appends to it.
          buffer.clear();
          special = is_special_scheme(url.scheme_);
          if (url.scheme_ == "file") {
            // Tested before the other special schemes, since "file" is special too but has states
            // of its own.
            state = State::File;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            // With an http base, "http:a" is a relative reference to "a". With an https base the
            // schemes differ, and the same text is an absolute URL with host "a".
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path_ = true;
            // The opaque path state appends to element 0, so the element must exist first.
            // "mailto:" alone therefore has one empty element, not an empty list.
            url.path_.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        }
        break;

      case State::NoScheme:
        // An opaque path has no segments to resolve against, so only a fragment can be applied to
        // it: on the base "mailto:x", "#y" gives "mailto:x#y" and "y" fails.
        if (base == nullptr || (base->opaque_path_ && c != '#')) return fail(message::kRelativeWithoutBase);
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          // The optional must hold a string before the fragment state dereferences it; the same
          // goes for the query. It also makes a bare "#" an empty fragment, which differs from an
          // absent one.
          url.fragment_ = std::string();
          state = State::Fragment;
        } else {
          state = base->scheme_ == "file" ? State::File : State::Relative;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        // `is_slash` cannot be used here, because it was computed before `special` was taken from
        // the base.
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Take everything from the base first, then let the current character decide what to
          // replace. At the end of the input the base's path and query both stay, but its fragment
          // is not copied.
          copy_authority(url, *base);
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // The base's path is not copied, so "/c" replaces all of it.
          copy_authority(url, *base);
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back in escaped
          // form. For "a@b@h" the user name is first "a", then "a%40b", and only the last "@"
          // separates the host.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon splits user name from password and is dropped. The flag
            // outlives this loop, so after a further "@" the text still goes to the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(b),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || is_slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return fail(message::kEmptyHost);
          // Go back to the start of the host and read it again in the host state.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += take_run(special ? "@/?#\\" : "@/?#");
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address. In "[::1]:80" only the colon after "]"
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(message::kEmptyHost);
          auto host = detail::parse_host(buffer, !special);
          if (!host) return std::unexpected(std::move(host.error()));
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || is_slash || c == '?' || c == '#') {
          --pointer;
          // For a non-special scheme empty text is not refused here but passed on to parse_host.
          if (special && buffer.empty()) return fail(message::kEmptyHost);
          auto host = detail::parse_host(buffer, !special);
          if (!host) return std::unexpected(std::move(host.error()));
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || is_slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Checking after each digit keeps the sum from overflowing, as it can reach at most
              // 655359 before the test. Leading zeros are accepted: "0080" is 80.
              if (port > 65535) return fail(message::kInvalidPort);
            }
            const auto number = static_cast<std::uint16_t>(port);
            url.port_ = default_port(url.scheme_) == number ? std::nullopt : std::optional(number);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return fail(message::kInvalidPort);
        }
        break;

      case State::File:
        url.scheme_ = "file";
        special = true;
        url.host_ = std::string();
        url.host_kind_ = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.host_kind_ = base->host_kind_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A reference with its own drive letter, such as "D:/x", replaces the base's path
            // instead of being resolved inside it.
            if (!starts_with_windows_drive_letter(remaining())) {
              shorten_path(url);
            } else {
              url.path_.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            url.host_kind_ = base->host_kind_;
            if (!starts_with_windows_drive_letter(remaining()) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // A drive letter is not a host: the path state takes the buffer as its first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_ = std::string();
            url.host_kind_ = HostKind::Empty;
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, !special);
            if (!host) return std::unexpected(std::move(host.error()));
            if (host->serialized == "localhost") host = detail::Host{HostKind::Empty, std::string()};
            set_host(url, std::move(*host));
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || is_slash || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            // When dots end the path, an empty segment keeps the trailing slash: "/a/b/.." gives
            // "/a/". When a slash follows, the next segment takes that place, so "/a/../c" gives
            // "/c".
            if (!is_slash) url.path_.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!is_slash) url.path_.emplace_back();
          } else {
            // Only the first segment can be a drive, so a later "C|" keeps its bar.
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            // Empty segments are kept: "/a//b" is stored as "a", "" and "b".
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, take_run(special ? "/?#\\" : "/?#"), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(url.path_[0], take_run("?#"), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // UTF-8 is the only encoding here, so each byte can be encoded as it arrives.
        if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(*url.query_, take_run("#"), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        // A further "#" is ordinary text here, so the run has no stops and takes the rest of the
        // input.
        if (c != kEof) append_encoded(*url.fragment_, take_run(""), EncodeSet::Fragment);
        break;
    }
    // Ends only after a state has seen kEof without stepping back. A state that steps back there
    // leaves the pointer at `length` - 1, which gives the next state its turn with kEof.
    if (pointer >= length) break;
  }
  return url;
}

Result<Url> parse(std::string_view input, const Url* base) { return Parser::run(input, base); }

std::string domain_to_unicode(std::string_view ascii_domain) { return detail::decode_domain(ascii_domain); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    // Either part alone is enough for the "@", so a password without a user name is written as
    // ":p@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += serialize_path(*this);
  // Presence decides, not content: an empty query still writes its "?", although search() returns
  // "" for it.
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL in its path, for http(s) ones.
    auto inner = parse(serialize_path(*this));
    // The inner URL is parsed without a base, so a relative one fails and ends as "null". The
    // recursion goes one level deep, since an http or https URL does not take this branch.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    // host() adds the port only when one is stored, so default ports do not appear, and neither do
    // credentials.
    return scheme_ + "://" + host();
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(std::string()); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const { return serialize_path(*this); }

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

}  // namespace korvanta::url
