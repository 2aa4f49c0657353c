#include "core/url/idna.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "core/url/text.hpp"
#include "support/utf8.hpp"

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
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return idna.get();
}

// ICU always reports these; the URL Standard runs ToASCII with CheckHyphens and
// VerifyDnsLength false, so they do not make a host invalid.
constexpr std::uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                         UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_forbidden_domain_byte(unsigned char c) {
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
    case '%':
    case 0x7F:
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

enum class Conversion { to_ascii, to_unicode };

struct IcuAnswer {
  std::string text;
  std::uint32_t errors = 0;
};

std::optional<IcuAnswer> convert(Conversion conversion, std::string_view input) {
  const UIDNA* idna = shared_idna();
  if (!idna) return std::nullopt;
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return std::nullopt;
  }
  const auto function = conversion == Conversion::to_ascii ? uidna_nameToASCII_UTF8 : uidna_nameToUnicodeUTF8;
  IcuAnswer answer;
  answer.text.assign(input.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = function(idna,
                                    input.data(),
                                    static_cast<int32_t>(input.size()),
                                    answer.text.data(),
                                    static_cast<int32_t>(answer.text.size()),
                                    &info,
                                    &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      answer.text.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    answer.text.resize(static_cast<std::size_t>(length));
    answer.errors = info.errors;
    return answer;
  }
  return std::nullopt;
}

// True when a label of the converted text is right-to-left or holds an Arabic digit: then
// the whole domain is a Bidi domain name and every one of its labels must pass the Bidi rule.
bool has_right_to_left(const std::string& unicode_text) {
  for (const char32_t c : utf8::decode(unicode_text)) {
    const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

// ICU rewrites its result label by label inside one string, which costs time quadratic in
// the number of labels. A long domain is therefore converted in chunks split at ASCII full
// stops (which nothing maps away, and which always end a label). Every check of UTS #46 is
// local to a label except the Bidi rule, which applies to all labels once any label is
// right-to-left; a chunk without a right-to-left label is checked again in that case with
// a right-to-left label appended, so that the rule covers its labels too.
constexpr std::size_t CHUNK_BYTES = 1024;

std::optional<std::string> icu_to_ascii(const std::u32string& domain) {
  std::string input;
  input.reserve(domain.size());
  for (const char32_t c : domain) utf8::append(input, c);
  if (input.size() <= CHUNK_BYTES) {
    const auto answer = convert(Conversion::to_ascii, input);
    if (!answer || (answer->errors & ~IGNORED_ERRORS) != 0) return std::nullopt;
    return answer->text;
  }
  std::vector<std::string_view> chunks;
  const std::string_view whole(input);
  std::size_t start = 0;
  while (start <= whole.size()) {
    std::size_t end = start;
    std::size_t last_dot = std::string_view::npos;
    while (end < whole.size() && (end - start < CHUNK_BYTES || last_dot == std::string_view::npos)) {
      if (whole[end] == '.') last_dot = end;
      ++end;
    }
    if (end == whole.size()) {
      chunks.push_back(whole.substr(start));
      break;
    }
    if (last_dot == std::string_view::npos) {
      // One label longer than a chunk: it runs to the next full stop or the end.
      const std::size_t next_dot = whole.find('.', end);
      if (next_dot == std::string_view::npos) {
        chunks.push_back(whole.substr(start));
        break;
      }
      last_dot = next_dot;
    }
    chunks.push_back(whole.substr(start, last_dot - start));
    start = last_dot + 1;
  }
  std::string output;
  bool bidi_domain = false;
  std::vector<bool> chunk_is_bidi;
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    const auto ascii = convert(Conversion::to_ascii, chunks[index]);
    if (!ascii || (ascii->errors & ~IGNORED_ERRORS) != 0) return std::nullopt;
    if (index != 0) output += '.';
    output += ascii->text;
    const auto unicode = convert(Conversion::to_unicode, chunks[index]);
    chunk_is_bidi.push_back(unicode && has_right_to_left(unicode->text));
    bidi_domain = bidi_domain || chunk_is_bidi.back();
  }
  if (bidi_domain) {
    for (std::size_t index = 0; index < chunks.size(); ++index) {
      if (chunk_is_bidi[index]) continue;
      std::string with_hebrew_label(chunks[index]);
      with_hebrew_label += ".\xD7\x90";  // U+05D0, a right-to-left label that passes the rule
      const auto checked = convert(Conversion::to_ascii, with_hebrew_label);
      if (!checked || (checked->errors & UIDNA_ERROR_BIDI) != 0) return std::nullopt;
    }
  }
  return output;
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
