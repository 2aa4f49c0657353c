#include "core/url/idna.hpp"

#include <unicode/uidna.h>

#include <limits>
#include <memory>

#include "core/url/text.hpp"

namespace noxa::url {

namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// ICU's UTS #46 object is immutable after it is opened and safe to share between threads.
const UIDNA* shared_idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaCloser> opened(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return idna.get();
}

// ICU always reports these; the URL Standard runs ToASCII with CheckHyphens and
// VerifyDnsLength false, so they do not make a host invalid.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                         UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4;

bool is_forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
    case '%': case 0x7F:
      return true;
    default:
      return c <= 0x1F;
  }
}

// An ASCII domain is only lower-cased: it is not run through ToASCII, so an "xn--" label
// that does not decode is kept as it stands rather than failing the whole URL.
bool is_ascii(const std::u32string& domain) {
  for (const char32_t c : domain) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::optional<std::string> icu_to_ascii(const std::u32string& domain) {
  const UIDNA* idna = shared_idna();
  if (!idna) return std::nullopt;
  std::string input;
  input.reserve(domain.size());
  for (const char32_t c : domain) append_utf8(c, input);
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return std::nullopt;
  }
  std::string output(input.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(
        idna, input.data(), static_cast<int32_t>(input.size()), output.data(),
        static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    if ((info.errors & ~ignored_errors) != 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii_code_points(const std::u32string& domain) {
  std::optional<std::string> result;
  if (is_ascii(domain)) {
    result.emplace();
    result->reserve(domain.size());
    for (const char32_t c : domain) {
      result->push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
    }
  } else {
    result = icu_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  for (const char c : *result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace noxa::url
