#pragma once

// A URL parser that follows the WHATWG URL Standard, held to the web-platform-tests data.
// C++20 only (no <expected>): the libFuzzer build uses clang, whose library support lags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace noxa::url {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

// A parsed URL record. Components are stored serialised, as the Standard's getters read
// them (without the ":", "?" and "#" delimiters).
class Url {
 public:
  // The full serialisation (href).
  const std::string& href() const { return href_; }
  // Lower-case scheme without the trailing ":".
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::none; }
  // The serialised host: a domain, dotted IPv4, bracketed IPv6, an opaque host, or "" for
  // an empty host or none.
  std::string_view host() const;
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path ("/a/b", or the opaque path text).
  std::string_view path() const;
  bool has_opaque_path() const { return opaque_path_; }
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool is_special() const;
  // The ASCII serialisation of the URL's origin as HTML defines it; "null" when opaque.
  std::string origin() const;

  friend bool operator==(const Url& left, const Url& right) { return left.href_ == right.href_; }

 private:
  friend class Parser;
  std::string href_;
  // Offsets into href_ (the layout is the parser's own business).
  std::uint32_t scheme_end_ = 0;
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::optional<std::uint32_t> query_begin_;     // first byte after "?"
  std::optional<std::uint32_t> fragment_begin_;  // first byte after "#"
  HostKind host_kind_ = HostKind::none;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
};

// Parses `input` (UTF-8; invalid sequences are treated as U+FFFD) against an optional base.
// A failure is nullopt, never an exception.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// The Standard's domain to ASCII with beStrict false (UTS #46 through ICU), or nullopt on
// failure. Exposed for the toascii conformance data.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace noxa::url
