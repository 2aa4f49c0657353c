// Feeds arbitrary bytes to the URL parser, alone and against a fixed base. Beyond "no
// crash and no sanitizer report", it holds the parser to two properties the shell relies
// on: a serialised URL reads back as itself, and the record's parts are the parts of its
// serialisation.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace {

void fail(const char* what, std::string_view input, const std::string& href) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n", what, static_cast<int>(input.size()), input.data(), href.c_str());
  std::abort();
}

// Rebuilds the href from the record's parts, as the serialiser of the Standard does.
std::string rebuild(const noxa::url::Url& url) {
  std::string text(url.scheme());
  text += ':';
  if (url.has_host()) {
    text += "//";
    text += url.username();
    if (!url.password().empty()) {
      text += ':';
      text += url.password();
    }
    if (!url.username().empty() || !url.password().empty()) text += '@';
    text += url.host();
    if (url.port()) text += ':' + std::to_string(*url.port());
  } else if (!url.has_opaque_path() && url.path().size() > 1 && url.path()[0] == '/' && url.path()[1] == '/') {
    text += "/.";
  }
  text += url.path();
  if (url.query()) {
    text += '?';
    text += *url.query();
  }
  if (url.fragment()) {
    text += '#';
    text += *url.fragment();
  }
  return text;
}

void check(const noxa::url::Url& url, std::string_view input) {
  if (rebuild(url) != url.href()) fail("the parts do not make up the href", input, url.href());
  const auto again = noxa::url::parse(url.href());
  if (!again) fail("the href does not parse again", input, url.href());
  if (again->href() != url.href()) fail("the href does not read back as itself", input, url.href());
  if (again->origin() != url.origin()) fail("the origin changed on reading back", input, url.href());
  if (url.is_special() && url.host_kind() == noxa::url::HostKind::none && url.scheme() != "file") {
    fail("a special URL without a host", input, url.href());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = noxa::url::parse(input)) check(*url, input);
  static const auto base = noxa::url::parse("https://user:secret@noxa.example:8443/app/tickets/42?tab=open#top");
  static const auto file_base = noxa::url::parse("file:///C:/Users/noxa/index.html");
  static const auto opaque_base = noxa::url::parse("data:text/plain,base");
  if (!base || !file_base || !opaque_base) std::abort();
  if (const auto url = noxa::url::parse(input, &*base)) check(*url, input);
  if (const auto url = noxa::url::parse(input, &*file_base)) check(*url, input);
  if (const auto url = noxa::url::parse(input, &*opaque_base)) check(*url, input);
  (void)noxa::url::domain_to_ascii(input);
  return 0;
}
