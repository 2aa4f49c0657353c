/*
 * Parses text into a Url and reads the parts back out of one. Parsing decodes and trims the input,
 * turns a base Url back into a Record, and feeds code points to Machine, whose steps fill a new
 * Record; Parser::finish then joins that Record into one string plus the offsets which the Url
 * accessors slice. Hosts go through parse_host, which chooses between IPv6, opaque, IPv4 and
 * domain. A step hands a code point back by decrementing the pointer, so that the loop reads it
 * again in the new state. Failure travels up as an empty optional.
 */
#include "core/url/url.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "core/url/idna.hpp"
#include "core/url/text.hpp"
#include "support/utf8.hpp"

namespace noxa::url {

namespace {

// A sentinel past every Unicode scalar value: the state machine reads it at the end.
constexpr char32_t END_OF_INPUT = 0x110000;

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(char32_t c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Being special changes the parse in several places: a backslash counts as a slash, the host goes
// through the domain and IPv4 rules instead of staying opaque, and the path always has at least
// one segment. The comparison is case-sensitive and relies on the scheme having been lower-cased
// already.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

// '%' is not in this list, so an opaque host keeps its percent escapes. A domain is tested
// separately after decoding, in domain_to_ascii_code_points, and there a remaining '%' is refused.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Two code points: an ASCII letter, then ":" or "|" (or only ":" when normalized).
template <typename Text>
bool is_windows_drive_letter(const Text& text, bool normalized_only) {
  // The size test comes first because both characters are read without a further check. The
  // template lets the same test serve the code point buffer and an encoded path segment.
  if (text.size() != 2 || !is_ascii_alpha(static_cast<char32_t>(text[0]))) return false;
  const auto second = static_cast<char32_t>(text[1]);
  return second == ':' || (!normalized_only && second == '|');
}

// Works on the input still to be read, so the pair counts only when a separator or the end follows
// it: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view input, std::size_t from) {
  if (input.size() < from + 2) return false;
  if (!is_ascii_alpha(input[from]) || (input[from + 1] != ':' && input[from + 1] != '|')) return false;
  if (input.size() == from + 2) return true;
  const char32_t third = input[from + 2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The path encode set leaves '%' alone, so an escaped dot reaches this test still written as "%2e"
// and has to be recognised in that spelling.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// Each dot may be plain or escaped on its own, which leaves three possible lengths: 2 for "..", 4
// for ".%2e" or "%2e.", and 6 for "%2e%2e".
bool is_double_dot_segment(std::string_view segment) {
  if (segment.size() == 2) return segment == "..";
  if (segment.size() == 4) {
    return segment[0] == '.' ? (segment[1] == '%' && segment[2] == '2' && (segment[3] == 'e' || segment[3] == 'E'))
                             : (segment[0] == '%' && segment[1] == '2' && (segment[2] == 'e' || segment[2] == 'E') && segment[3] == '.');
  }
  if (segment.size() == 6) {
    return segment[0] == '%' && segment[1] == '2' && (segment[2] == 'e' || segment[2] == 'E') && segment[3] == '%' && segment[4] == '2' &&
           (segment[5] == 'e' || segment[5] == 'E');
  }
  return false;
}

// The URL record while it is being built; Parser::finish serialises it into a Url.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  std::string host;  // serialised
  // Empty both when no port was written and when the one written is the scheme's default.
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::vector<std::string> path;  // when the path is not opaque
  std::string opaque_path_text;   // when it is
  // Present but empty is different from absent: an empty string still writes a bare "?", nullopt
  // writes nothing. The fragment follows the same rule with "#".
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The scheme is read for every code point, so whether it is special is kept beside it.
  bool special_scheme = false;

  bool special() const { return special_scheme; }
  // Every change of scheme goes through here; assigning `scheme` directly would leave
  // `special_scheme` describing the old one.
  void set_scheme(std::string text) {
    scheme = std::move(text);
    special_scheme = is_special_scheme(scheme);
  }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }
};

struct Host {
  HostKind kind = HostKind::none;
  std::string text;
};

// ---- IPv4 ----

// Parses one dotted part: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 are
// clamped to 2^32 + 1 so that a long digit run cannot overflow yet still fails the range check.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
  // An empty part is a failure, which is how "1..2" is refused.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" is empty at this point, and it counts as zero. A single "0" never lost its
  // digit, because the octal branch needs at least two characters.
  if (input.empty()) return 0;
  constexpr std::uint64_t CLAMP = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (const char32_t c : input) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Catches 8 and 9 in an octal part: "08" is a failure, not the number eight.
    if (digit >= radix) return std::nullopt;
    // The value is at most 2^32 + 1 before the multiplication, so even sixteen times that plus a
    // digit is far below the 64-bit limit.
    value = value * radix + digit;
    if (value > CLAMP) value = CLAMP;
  }
  return value;
}

// The end of the input closes a part just as a dot does, so the result is never empty: "" gives
// one empty part, and "1." gives "1" and "". parse_ipv4 depends on this when it calls back().
std::vector<std::u32string_view> split_on_dots(std::u32string_view input) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  for (std::size_t index = 0; index <= input.size(); ++index) {
    if (index == input.size() || input[index] == '.') {
      parts.push_back(input.substr(start, index - start));
      start = index + 1;
    }
  }
  return parts;
}

bool ends_in_a_number(std::u32string_view input) {
  // Only the last part matters (the one before a trailing dot), so it is found without
  // splitting the whole host.
  std::u32string_view rest = input;
  if (!rest.empty() && rest.back() == '.') {
    if (rest.size() == 1) return false;  // "." alone: the single part is empty
    rest.remove_suffix(1);
  }
  const std::size_t dot = rest.rfind(U'.');
  const std::u32string_view last = dot == std::u32string_view::npos ? rest : rest.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (const char32_t c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Answers the address, or nullopt for failure.
std::optional<std::uint32_t> parse_ipv4(std::u32string_view input) {
  std::vector<std::u32string_view> parts = split_on_dots(input);
  // One trailing dot is allowed, as in "1.2.3.4.". A second one leaves an empty part behind, which
  // then fails as a number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Every number but the last stands for exactly one byte.
  for (std::size_t index = 0; index + 1 < numbers.size(); ++index) {
    if (numbers[index] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier ones leave over, 5 minus the number of parts.
  // For "127.1" that is three bytes, so the limit is 2^24, and 1 + (127 << 24) is 127.0.0.1. A
  // single part has the limit 2^32, which needs the 64-bit type.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t index = 0; index + 1 < numbers.size(); ++index) {
    address += numbers[index] << (8 * (3 - index));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) output += '.';
  }
  return output;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  // Fills up to eight 16-bit pieces from left to right. `piece_index` is the next piece to write,
  // and `compress` remembers the position just after a "::". How many zeros the "::" stands for is
  // known only at the end, so the pieces after it are moved into place once the loop is done.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t index) -> char32_t { return index < input.size() ? input[index] : END_OF_INPUT; };
  if (at(pointer) == ':') {
    // An address may open with a colon only as the first half of "::".
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // The "::" uses up a piece itself, so it stands for at least one zero: eight written pieces
    // and a "::" together are one too many.
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != END_OF_INPUT) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A colon read here follows the one that ended the previous piece, so the two form a "::".
      // Only one is allowed, since with two the split of the zeros between them would be
      // ambiguous.
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      const char32_t c = at(pointer);
      const unsigned digit = is_ascii_digit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
      value = value * 16 + digit;
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were really the first decimal number of a dotted tail,
      // so the pointer goes back to read them again as decimal.
      pointer -= length;
      // The dotted tail fills two pieces, so the first of them can be at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != END_OF_INPUT) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A number that is still 0 may not take another digit, so "0" is accepted and "01" is
            // refused.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the end, as in "1:", promises a piece that never comes.
      if (at(pointer) == END_OF_INPUT) return std::nullopt;
    } else if (at(pointer) != END_OF_INPUT) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. "1::2" leaves 1 at index 0, 2 at
    // index 2 and `compress` at 2; the one swap exchanges indexes 7 and 2, and everything between
    // stays zero.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces have to be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
  // lets the first of two equally long runs win.
  std::size_t longest = 1;
  for (std::size_t index = 0; index < 8;) {
    if (address[index] != 0) {
      ++index;
      continue;
    }
    std::size_t end = index;
    while (end < 8 && address[end] == 0) ++end;
    if (end - index > longest) {
      longest = end - index;
      compress = index;
    }
    index = end;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string output = "[";
  bool ignore_zero = false;
  for (std::size_t index = 0; index < 8; ++index) {
    // Skips the rest of the compressed run; its first piece has already written the colons.
    if (ignore_zero && address[index] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == index) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; at index 0 there is no such piece. The pieces 1,0,0,0,0,0,0,1 come out as "[1::1]".
      output += index == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const unsigned piece = address[index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so that a zero
      // piece outside the run still prints "0".
      if (digit != 0 || started || shift == 0) {
        output += hex[digit];
        started = true;
      }
    }
    if (index != 7) output += ':';
  }
  output += ']';
  return output;
}

// ---- Hosts ----

std::optional<Host> parse_opaque_host(std::u32string_view input) {
  // An opaque host is neither decoded nor lower-cased nor tested for IPv4. It is only checked for
  // forbidden code points, and its control and non-ASCII characters are then percent-encoded.
  for (const char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  Host host{HostKind::opaque, {}};
  for (const char32_t c : input) percent_encode(c, EncodeSet::c0_control, host.text);
  return host;
}

// Brackets are tested first because they mean IPv6 for any scheme. For a special scheme the order
// of the later steps matters: escapes are decoded, the domain is converted to ASCII, and only then
// is the result tested for being a number. That is why "%31.1" is read as "1.1" and ends up as the
// address 1.0.0.1.
std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) {
    auto host = parse_opaque_host(input);
    // An opaque host without text gets the kind `empty`, the same kind the host state gives to an
    // authority with nothing in it.
    if (host && host->text.empty()) host->kind = HostKind::empty;
    return host;
  }
  // Percent-decode the UTF-8 form, then read the bytes back as UTF-8 with replacement.
  std::string encoded;
  for (const char32_t c : input) utf8::append(encoded, c);
  const std::u32string domain = utf8::decode(percent_decode(encoded));
  auto ascii_domain = domain_to_ascii_code_points(domain);
  if (!ascii_domain) return std::nullopt;
  // The result is ASCII, so widening it byte by byte gives its code points.
  const std::u32string ascii_code_points(ascii_domain->begin(), ascii_domain->end());
  if (ends_in_a_number(ascii_code_points)) {
    const auto address = parse_ipv4(ascii_code_points);
    // Once the last part looks like a number there is no way back to a domain: a bad address fails
    // the whole host.
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii_domain)};
}

}  // namespace

// ---- The state machine ----

class Parser {
 public:
  static std::optional<Url> run(std::string_view raw_input, const Url* base_url);
  static std::optional<Url> finish(Record& record);
  static Record record_of(const Url& url);
};

// Takes a finished Url apart again so that the machine can borrow from it as a base. The parts are
// copied in their encoded form and go into the new URL without another pass through
// percent_encode, so nothing is escaped twice.
Record Parser::record_of(const Url& url) {
  Record record;
  record.set_scheme(std::string(url.scheme()));
  record.username = std::string(url.username());
  record.password = std::string(url.password());
  record.host_kind = url.host_kind_;
  record.host = std::string(url.host());
  record.port = url.port_;
  record.opaque_path = url.opaque_path_;
  const std::string_view path = url.path();
  if (record.opaque_path) {
    record.opaque_path_text = std::string(path);
  } else if (!path.empty()) {
    // A non-opaque path serialises as "/" before every segment.
    std::size_t start = 1;
    // "/a/b" gives the segments "a" and "b", and "/" gives one empty segment, which finish turns
    // back into "/". The loop ends at the last segment, the one with no slash after it.
    while (true) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) {
        record.path.emplace_back(path.substr(start));
        break;
      }
      record.path.emplace_back(path.substr(start, slash - start));
      start = slash + 1;
    }
  }
  if (const auto query = url.query()) record.query = std::string(*query);
  if (const auto fragment = url.fragment()) record.fragment = std::string(*fragment);
  return record;
}

// Writes the parts in their final order and notes an offset at each boundary. The offsets leave
// the delimiters out, so that an accessor can cut its part without trimming it.
std::optional<Url> Parser::finish(Record& record) {
  Url url;
  std::string& out = url.href_;
  std::size_t path_bytes = 0;
  for (const auto& segment : record.path) path_bytes += segment.size() + 1;
  // The 16 spare bytes cover the delimiters: "://", the colon before a password, "@", a colon with
  // up to five port digits, "?" and "#" come to 13.
  out.reserve(record.scheme.size() + record.username.size() + record.password.size() + record.host.size() + path_bytes +
              record.opaque_path_text.size() + (record.query ? record.query->size() : 0) + (record.fragment ? record.fragment->size() : 0) +
              16);
  // Offsets are 32-bit; a URL whose text would not fit is refused rather than truncated.
  const auto offset = [&out]() { return static_cast<std::uint32_t>(out.size()); };
  out += record.scheme;
  url.scheme_end_ = offset();
  out += ':';
  // Without a host these four stay equal, which makes the user name and the password read as
  // empty.
  url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ = offset();
  if (record.host_kind != HostKind::none) {
    out += "//";
    url.username_begin_ = offset();
    out += record.username;
    url.username_end_ = url.password_begin_ = url.password_end_ = offset();
    if (!record.username.empty() || !record.password.empty()) {
      if (!record.password.empty()) {
        out += ':';
        url.password_begin_ = offset();
        out += record.password;
        url.password_end_ = offset();
      }
      out += '@';
    }
    url.host_begin_ = offset();
    out += record.host;
    url.host_end_ = offset();
    if (record.port) {
      out += ':';
      out += std::to_string(*record.port);
    }
  } else {
    url.host_begin_ = url.host_end_ = offset();
  }
  if (record.opaque_path) {
    url.path_begin_ = offset();
    out += record.opaque_path_text;
  } else {
    // Without a host, a path whose first segment is empty would read back as an authority.
    if (record.host_kind == HostKind::none && record.path.size() > 1 && record.path[0].empty()) {
      out += "/.";
    }
    // Taken after the "/.", so path() answers "//b" in that case, and a base rebuilt by record_of
    // gains no "." segment.
    url.path_begin_ = offset();
    for (const auto& segment : record.path) {
      out += '/';
      out += segment;
    }
  }
  url.path_end_ = offset();
  if (record.query) {
    out += '?';
    url.query_begin_ = offset();
    out += *record.query;
  }
  if (record.fragment) {
    out += '#';
    url.fragment_begin_ = offset();
    out += *record.fragment;
  }
  // With longer text the offsets above have already wrapped around, but the total is tested before
  // the Url is handed out, so no caller ever sees them.
  if (out.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  url.host_kind_ = record.host_kind;
  url.port_ = record.port;
  url.opaque_path_ = record.opaque_path;
  return url;
}

namespace {

// The stages of the parse. A step moves on by assigning the next state, and Machine::run sends
// each state to the step function that handles its group, so a new state has to be added in both
// places.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Decodes the input, strips leading and trailing C0 controls and spaces, and drops every
// tab and newline, as the parser's first steps require.
std::u32string prepare_input(std::string_view raw_input) {
  // Decoding turns the input into code points first, so that every later index counts characters
  // and not bytes.
  std::u32string input = utf8::decode(raw_input);
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && input[begin] <= 0x20) ++begin;
  while (end > begin && input[end - 1] <= 0x20) --end;
  // Compacted in place: a megabyte of input should not cost two megabyte-sized copies.
  std::size_t kept = 0;
  for (std::size_t index = begin; index < end; ++index) {
    const char32_t c = input[index];
    // `kept` never gets ahead of `index`, so a code point is always read before its place is
    // overwritten. Tabs and newlines vanish from the middle as well: a line break inside a scheme
    // or a host does not split it.
    if (c != 0x09 && c != 0x0A && c != 0x0D) input[kept++] = c;
  }
  input.resize(kept);
  return input;
}

// What a step of the machine leaves behind: go on with the next code point, or the input
// is not a URL.
enum class Step { next, failure };

// The code point at `index`, or END_OF_INPUT past either end.
char32_t code_point_at(std::u32string_view input, std::ptrdiff_t index) {
  // A look one place past the last code point answers END_OF_INPUT, so the callers that peek ahead
  // need no length test of their own.
  return index >= 0 && index < static_cast<std::ptrdiff_t>(input.size()) ? input[static_cast<std::size_t>(index)] : END_OF_INPUT;
}

// The basic URL parser's state machine: what one parse builds up, and one member function
// for each group of states. `run` keeps the one loop that reads the code points and hands
// each to the group of the current state.
//
// The loop runs once per code point, so it is kept as tight as the single function it
// replaces (bench/url_parse_benchmark.cpp holds it to that): the group functions are
// always inlined into it, and the state, the pointer and the input are the loop's own
// variables, the first two handed to the groups by reference, rather than members. A
// member lives in memory, since the machine's address reaches percent_encode and the
// string functions through its strings, and would be read again after every such call.
struct Machine {
  // Neither argument is copied, so the text and the base record have to outlive the machine.
  // Parser::run holds both as locals declared before it.
  Machine(std::u32string_view prepared_input, const Record* base_record) : input(prepared_input), base(base_record) {}

  // Reads the whole input into `url`; false when it is not a URL.
  [[nodiscard]] bool run();

  // The steps share one contract. They receive the code point already read, and the loop advances
  // the pointer after them: `--pointer` therefore means "read this one again in the new state",
  // and `++pointer` means "skip the next one too".
  [[nodiscard, gnu::always_inline]] inline Step scheme_step(char32_t c, State& state, std::ptrdiff_t& pointer);
  [[nodiscard, gnu::always_inline]] inline Step authority_step(char32_t c, State& state, std::ptrdiff_t& pointer);
  [[nodiscard, gnu::always_inline]] inline Step host_step(char32_t c, State& state, std::ptrdiff_t& pointer);
  [[nodiscard, gnu::always_inline]] inline Step file_step(char32_t c, State& state, std::ptrdiff_t& pointer);
  [[nodiscard, gnu::always_inline]] inline Step path_step(char32_t c, State& state, std::ptrdiff_t& pointer);
  // Takes no pointer, because these two states neither look ahead nor hand a code point back.
  [[nodiscard, gnu::always_inline]] inline Step query_or_fragment_step(char32_t c, State& state);

  // Whether the code point after the one at `pointer` is `expected`.
  bool remaining_starts_with(std::ptrdiff_t pointer, char32_t expected) const { return code_point_at(input, pointer + 1) == expected; }

  const std::u32string_view input;
  const Record* base;  // null without a base URL
  Record url;
  std::u32string buffer;    // code points, for the scheme, authority and hosts
  std::string path_buffer;  // the current path segment, already percent-encoded
  // Set at the first "@" of the authority. It makes a later "@" part of the user information and
  // an empty host after it a failure.
  bool at_sign_seen = false;
  // While this is set a colon belongs to an IPv6 address and does not start the port.
  bool inside_brackets = false;
  // Set at the first colon of the user information. Everything after it goes to the password,
  // further colons included.
  bool password_token_seen = false;
};

// The end of the input is handed to the current state as a code point of its own, which gives that
// state the chance to finish what it has buffered. A step that hands the end back moves the
// pointer below the length, so the loop goes round once more and the next state sees the end too.
bool Machine::run() {
  const std::u32string_view text = input;
  const auto length = static_cast<std::ptrdiff_t>(text.size());
  State state = State::scheme_start;
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = code_point_at(text, pointer);
    Step step = Step::next;
    switch (state) {
      case State::scheme_start:
      case State::scheme:
      case State::no_scheme:
        step = scheme_step(c, state, pointer);
        break;
      case State::special_relative_or_authority:
      case State::path_or_authority:
      case State::relative:
      case State::relative_slash:
      case State::special_authority_slashes:
      case State::special_authority_ignore_slashes:
      case State::authority:
        step = authority_step(c, state, pointer);
        break;
      case State::host:
      case State::port:
        step = host_step(c, state, pointer);
        break;
      case State::file:
      case State::file_slash:
      case State::file_host:
        step = file_step(c, state, pointer);
        break;
      case State::path_start:
      case State::path:
      case State::opaque_path:
        step = path_step(c, state, pointer);
        break;
      case State::query:
      case State::fragment:
        step = query_or_fragment_step(c, state);
        break;
    }
    if (step == Step::failure) return false;
    // The machine stops once a step leaves the pointer on the end of the input.
    if (pointer >= length) return true;
  }
}

// Scheme start, scheme and no scheme: the scheme, or the base URL that stands in for it.
Step Machine::scheme_step(char32_t c, State& state, std::ptrdiff_t& pointer) {
  switch (state) {
    case State::scheme_start:
      if (is_ascii_alpha(c)) {
        // Lower-cased as it is read, so every later comparison of schemes can be exact.
        buffer.push_back(ascii_lower(c));
        state = State::scheme;
      } else {
        state = State::no_scheme;
        --pointer;
      }
      break;

    case State::scheme:
      if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
        buffer.push_back(ascii_lower(c));
      } else if (c == ':') {
        url.set_scheme(std::string(buffer.begin(), buffer.end()));
        buffer.clear();
        // "file" is special as well, so it has to be picked out before the two general tests for
        // special schemes.
        if (url.scheme == "file") {
          state = State::file;
        } else if (url.special() && base && base->scheme == url.scheme) {
          state = State::special_relative_or_authority;
        } else if (url.special()) {
          state = State::special_authority_slashes;
        } else if (remaining_starts_with(pointer, '/')) {
          state = State::path_or_authority;
          // Steps over the slash that was only peeked at, so the next state looks at what follows
          // it.
          ++pointer;
        } else {
          // No slash after the colon, as in "mailto:x": the rest is one opaque text without
          // segments or a host.
          url.opaque_path = true;
          state = State::opaque_path;
        }
      } else {
        buffer.clear();
        state = State::no_scheme;
        // The letters were no scheme after all, as in "foo/bar". The loop raises -1 to 0, and the
        // whole input is read again from its start.
        pointer = -1;
      }
      break;

    case State::no_scheme:
      // Without a base a relative reference has nothing to stand on. A base with an opaque path
      // has no segments to resolve against, so only a fragment can be put on it.
      if (!base || (base->opaque_path && c != '#')) return Step::failure;
      if (base->opaque_path && c == '#') {
        url.set_scheme(base->scheme);
        url.opaque_path = true;
        url.opaque_path_text = base->opaque_path_text;
        url.query = base->query;
        url.fragment = std::string();
        state = State::fragment;
      } else if (base->scheme != "file") {
        state = State::relative;
        --pointer;
      } else {
        state = State::file;
        --pointer;
      }
      break;

    default:
      break;
  }
  return Step::next;
}

// From the scheme to the host: the slashes that open an authority, the userinfo before
// "@", and a relative URL's borrowing from its base.
Step Machine::authority_step(char32_t c, State& state, std::ptrdiff_t& pointer) {
  switch (state) {
    case State::special_relative_or_authority:
      // Two slashes start a new authority even though the scheme matches the base's. Anything else
      // is relative to the base.
      if (c == '/' && remaining_starts_with(pointer, '/')) {
        state = State::special_authority_ignore_slashes;
        ++pointer;
      } else {
        state = State::relative;
        --pointer;
      }
      break;

    case State::path_or_authority:
      if (c == '/') {
        state = State::authority;
      } else {
        state = State::path;
        --pointer;
      }
      break;

    case State::relative:
      // `base` is not null here: both ways into this state, from the scheme and from no scheme,
      // have tested it.
      url.set_scheme(base->scheme);
      if (c == '/') {
        state = State::relative_slash;
      } else if (url.special() && c == '\\') {
        state = State::relative_slash;
      } else {
        // Starts from the base and then takes away what the reference replaces. An empty reference
        // keeps path and query, "#" keeps both and adds a fragment, and "?" keeps only the path.
        // Other text drops the query and the last segment, so "c" against "/a/b" becomes "/a/c".
        url.username = base->username;
        url.password = base->password;
        url.host_kind = base->host_kind;
        url.host = base->host;
        url.port = base->port;
        url.path = base->path;
        url.query = base->query;
        if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != END_OF_INPUT) {
          url.query.reset();
          url.shorten_path();
          state = State::path;
          --pointer;
        }
      }
      break;

    case State::relative_slash:
      if (url.special() && (c == '/' || c == '\\')) {
        state = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state = State::authority;
      } else {
        url.username = base->username;
        url.password = base->password;
        url.host_kind = base->host_kind;
        url.host = base->host;
        url.port = base->port;
        state = State::path;
        --pointer;
      }
      break;

    case State::special_authority_slashes:
      if (c == '/' && remaining_starts_with(pointer, '/')) {
        state = State::special_authority_ignore_slashes;
        ++pointer;
      } else {
        state = State::special_authority_ignore_slashes;
        --pointer;
      }
      break;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state = State::authority;
        --pointer;
      }
      break;

    case State::authority:
      if (c == '@') {
        // The previous "@" turned out to be no separator, so it is put back in escaped form. For
        // "a@b@h" the user name is first "a", then "a%40b", and the host is "h". The userinfo set
        // leaves '%' alone, so the inserted text is not escaped again.
        if (at_sign_seen) buffer.insert(0, U"%40");
        at_sign_seen = true;
        for (const char32_t code_point : buffer) {
          if (code_point == ':' && !password_token_seen) {
            password_token_seen = true;
            continue;
          }
          percent_encode(code_point, EncodeSet::userinfo, password_token_seen ? url.password : url.username);
        }
        buffer.clear();
      } else if (c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
        if (at_sign_seen && buffer.empty()) return Step::failure;
        // The buffer holds what followed the last "@", or the whole authority if there was none.
        // Going back by its length plus one, with the loop's own step added, lands on its first
        // code point, so the host state reads the same text again under its own rules.
        pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
        buffer.clear();
        state = State::host;
      } else {
        buffer.push_back(c);
      }
      break;

    default:
      break;
  }
  return Step::next;
}

// Host and port.
Step Machine::host_step(char32_t c, State& state, std::ptrdiff_t& pointer) {
  switch (state) {
    case State::host:
      if (c == ':' && !inside_brackets) {
        if (buffer.empty()) return Step::failure;
        auto host = parse_host(buffer, !url.special());
        if (!host) return Step::failure;
        url.host_kind = host->kind;
        url.host = std::move(host->text);
        buffer.clear();
        state = State::port;
      } else if (c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
        // The path start state has to see the code point that ended the host, since it may be the
        // "?" or "#" that opens the next part.
        --pointer;
        if (url.special() && buffer.empty()) return Step::failure;
        if (buffer.empty()) {
          url.host_kind = HostKind::empty;
          url.host.clear();
        } else {
          auto host = parse_host(buffer, !url.special());
          if (!host) return Step::failure;
          url.host_kind = host->kind;
          url.host = std::move(host->text);
        }
        buffer.clear();
        state = State::path_start;
      } else {
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        buffer.push_back(c);
      }
      break;

    case State::port:
      if (is_ascii_digit(c)) {
        buffer.push_back(c);
      } else if (c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
        if (!buffer.empty()) {
          std::uint32_t port = 0;
          for (const char32_t digit : buffer) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            // Tested after every digit, so a long run of digits stops before the 32-bit sum can
            // overflow. Leading zeros do no harm: "0080" is 80.
            if (port > 0xFFFF) return Step::failure;
          }
          const auto fallback = default_port(url.scheme);
          if (fallback && *fallback == port) {
            url.port.reset();
          } else {
            url.port = static_cast<std::uint16_t>(port);
          }
          buffer.clear();
        }
        state = State::path_start;
        --pointer;
      } else {
        return Step::failure;
      }
      break;

    default:
      break;
  }
  return Step::next;
}

// File, file slash and file host: a file URL's own rules for its host, drive letters and
// what it takes from a file base.
Step Machine::file_step(char32_t c, State& state, std::ptrdiff_t& pointer) {
  switch (state) {
    case State::file:
      // The scheme is set here because a relative reference arrives from the no scheme state
      // without one. The host becomes empty, not absent, so that the URL is written with "//".
      url.set_scheme("file");
      url.host_kind = HostKind::empty;
      url.host.clear();
      if (c == '/' || c == '\\') {
        state = State::file_slash;
      } else if (base && base->scheme == "file") {
        url.host_kind = base->host_kind;
        url.host = base->host;
        url.path = base->path;
        url.query = base->query;
        if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != END_OF_INPUT) {
          url.query.reset();
          if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer))) {
            url.shorten_path();
          } else {
            url.path.clear();
          }
          state = State::path;
          --pointer;
        }
      } else {
        state = State::path;
        --pointer;
      }
      break;

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state = State::file_host;
      } else {
        if (base && base->scheme == "file") {
          url.host_kind = base->host_kind;
          url.host = base->host;
          if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer)) && !base->path.empty() &&
              is_windows_drive_letter(base->path[0], true)) {
            url.path.push_back(base->path[0]);
          }
        }
        state = State::path;
        --pointer;
      }
      break;

    case State::file_host:
      if (c == END_OF_INPUT || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer;
        if (is_windows_drive_letter(buffer, false)) {
          // The buffer is kept: the path state reads it as the drive letter segment.
          path_buffer.clear();
          for (const char32_t code_point : buffer) utf8::append(path_buffer, code_point);
          buffer.clear();
          state = State::path;
        } else if (buffer.empty()) {
          url.host_kind = HostKind::empty;
          url.host.clear();
          state = State::path_start;
        } else {
          auto host = parse_host(buffer, false);
          if (!host) return Step::failure;
          if (host->text == "localhost") {
            url.host_kind = HostKind::empty;
            url.host.clear();
          } else {
            url.host_kind = host->kind;
            url.host = std::move(host->text);
          }
          buffer.clear();
          state = State::path_start;
        }
      } else {
        buffer.push_back(c);
      }
      break;

    default:
      break;
  }
  return Step::next;
}

// Path start, path and opaque path: the path's segments, with "." and ".." resolved as
// they end, or an opaque path's text.
Step Machine::path_step(char32_t c, State& state, std::ptrdiff_t& pointer) {
  switch (state) {
    case State::path_start:
      if (url.special()) {
        state = State::path;
        if (c != '/' && c != '\\') --pointer;
      } else if (c == '?') {
        url.query = std::string();
        state = State::query;
      } else if (c == '#') {
        url.fragment = std::string();
        state = State::fragment;
      } else if (c != END_OF_INPUT) {
        state = State::path;
        // A leading slash is only the separator before the first segment and is consumed here. Any
        // other code point already belongs to the segment and is handed back.
        if (c != '/') --pointer;
      }
      break;

    case State::path:
      if (c == END_OF_INPUT || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
        const bool slash = c == '/' || (url.special() && c == '\\');
        if (is_double_dot_segment(path_buffer)) {
          url.shorten_path();
          // Dots at the very end leave an empty segment behind, so that the path still ends in a
          // slash: "/a/b/.." becomes "/a/", while "/a/b/../c" becomes "/a/c". The single dot below
          // follows the same rule.
          if (!slash) url.path.emplace_back();
        } else if (is_single_dot_segment(path_buffer) && !slash) {
          url.path.emplace_back();
        } else if (!is_single_dot_segment(path_buffer)) {
          if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(path_buffer, false)) {
            // Only the first segment of a file path can be a drive letter. Its "|" gets this far
            // because the path encode set does not contain it; encoded, the segment would no
            // longer be two characters long.
            path_buffer[1] = ':';
          }
          url.path.push_back(path_buffer);
        }
        // Cleared whether the segment was stored or dropped, because the next one is built in the
        // same buffer.
        path_buffer.clear();
        if (c == '?') {
          url.query = std::string();
          state = State::query;
        }
        if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        }
      } else {
        percent_encode(c, EncodeSet::path, path_buffer);
      }
      break;

    case State::opaque_path:
      if (c == '?') {
        url.query = std::string();
        state = State::query;
      } else if (c == '#') {
        url.fragment = std::string();
        state = State::fragment;
      } else if (c == ' ') {
        // A space just before the query or fragment is encoded, so that the serialised
        // URL still ends its path with it when the query or fragment is later removed.
        const char32_t next = code_point_at(input, pointer + 1);
        // Only the last space of a run is followed directly by the delimiter, so "a  #f" keeps its
        // first space and has the second encoded.
        url.opaque_path_text += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != END_OF_INPUT) {
        percent_encode(c, EncodeSet::c0_control, url.opaque_path_text);
      }
      break;

    default:
      break;
  }
  return Step::next;
}

// Query and fragment: both run to their end, percent-encoding as they go.
Step Machine::query_or_fragment_step(char32_t c, State& state) {
  switch (state) {
    case State::query:
      if (c == '#') {
        url.fragment = std::string();
        state = State::fragment;
      } else if (c != END_OF_INPUT) {
        // The query string exists by now: every step that enters this state assigns an empty one
        // first. The fragment below rests on the same rule. The special set differs from the plain
        // one in encoding the apostrophe.
        percent_encode(c, url.special() ? EncodeSet::special_query : EncodeSet::query, *url.query);
      }
      break;

    case State::fragment:
      if (c != END_OF_INPUT) percent_encode(c, EncodeSet::fragment, *url.fragment);
      break;

    default:
      break;
  }
  return Step::next;
}

}  // namespace

std::optional<Url> Parser::run(std::string_view raw_input, const Url* base_url) {
  const std::u32string input = prepare_input(raw_input);
  std::optional<Record> base_record;
  // Rebuilt for each parse and only read by the machine, so the caller's base Url is not changed.
  if (base_url) base_record = record_of(*base_url);
  Machine machine(input, base_record ? &*base_record : nullptr);
  if (!machine.run()) return std::nullopt;
  return finish(machine.url);
}

// ---- Url ----

std::string_view Url::scheme() const {
  // Like the other accessors that answer a view, this one points into `href_`, so the result must
  // not be used after the Url is gone or assigned to.
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

std::string_view Url::host() const {
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::string_view Url::path() const {
  return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_);
}

std::optional<std::string_view> Url::query() const {
  // Asks whether the offset is there, not whether the text is empty: a URL ending in a bare "?"
  // has a query, and it is "".
  if (!query_begin_) return std::nullopt;
  // The fragment offset points just past its "#", so one less leaves that "#" out of the query.
  const std::size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
  return std::string_view(href_).substr(*query_begin_, end - *query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_begin_);
}

bool Url::is_special() const {
  return is_special_scheme(scheme());
}

std::string Url::origin() const {
  const std::string_view own_scheme = scheme();
  if (own_scheme == "blob") {
    // A blob URL has the origin of the URL inside it, when that one is a web URL.
    const auto inner = parse(path());
    if (inner) {
      const std::string_view inner_scheme = inner->scheme();
      // None of the schemes let through is "blob", so the recursion goes one level deep at most.
      // An inner file URL still answers "null".
      if (inner_scheme == "http" || inner_scheme == "https" || inner_scheme == "file") {
        return inner->origin();
      }
    }
    return "null";
  }
  if (own_scheme == "http" || own_scheme == "https" || own_scheme == "ws" || own_scheme == "wss" || own_scheme == "ftp") {
    std::string output(own_scheme);
    output += "://";
    output += host();
    if (port_) {
      output += ':';
      output += std::to_string(*port_);
    }
    return output;
  }
  // File URLs and every other scheme have an opaque origin.
  return "null";
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  try {
    return Parser::run(input, base);
  } catch (...) {
    // Allocation failure on an enormous input is the only thing that can throw here; it
    // is reported as a parse failure like any other input the parser cannot take.
    return std::nullopt;
  }
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  // The base is parsed on its own, so it has to be a complete URL. If it is not, the call fails
  // even when the input would not have needed a base.
  const auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  // The local base may go out of scope afterwards, because the result keeps its text in a string
  // of its own.
  return parse(input, &*base_url);
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  try {
    // Percent escapes are not decoded on this road, unlike in parse_host, so a domain that
    // contains '%' is refused.
    return domain_to_ascii_code_points(utf8::decode(domain));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace noxa::url
