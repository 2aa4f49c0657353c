// Every case of the web-platform-tests URL data: urltestdata.json (parsing, with and
// without a base, every getter and the origin) and toascii.json (hosts through IDNA).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/url/url.hpp"

namespace {

using nlohmann::json;

// The data holds a few lone surrogates, written as JSON escapes. The web platform turns
// them into U+FFFD when a string becomes a URL; the JSON reader refuses them, so they are
// replaced with that escape before reading.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto unit_at = [&text](std::size_t index) -> long {
    if (index + 6 > text.size() || text[index] != '\\' || text[index + 1] != 'u') return -1;
    return std::strtol(text.substr(index + 2, 4).c_str(), nullptr, 16);
  };
  std::string output;
  output.reserve(text.size());
  bool after_high_surrogate = false;
  for (std::size_t index = 0; index < text.size();) {
    if (text[index] != '\\' || index + 1 >= text.size()) {
      output += text[index++];
      after_high_surrogate = false;
      continue;
    }
    const long unit = unit_at(index);
    if (unit < 0) {  // another escape: copy both characters
      output.append(text, index, 2);
      index += 2;
      after_high_surrogate = false;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const long next = unit_at(index + 6);
    const bool lone = (high && !(next >= 0xDC00 && next <= 0xDFFF)) || (low && !after_high_surrogate);
    output += lone ? std::string("\\ufffd") : text.substr(index, 6);
    after_high_surrogate = high && !lone;
    index += 6;
  }
  return output;
}

json load(const std::string& name) {
  const std::string path = std::string(NOXA_URL_CONFORMANCE_DIRECTORY) + "/" + name;
  std::ifstream stream(path);
  if (!stream) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  return json::parse(replace_lone_surrogate_escapes(text));
}

// The getters of the URL API, derived from the parsed record.
struct Getters {
  std::string href, origin, protocol, username, password, host, hostname, port, pathname, search, hash;
};

Getters getters_of(const noxa::url::Url& url) {
  Getters getters;
  getters.href = url.href();
  getters.origin = url.origin();
  getters.protocol = std::string(url.scheme()) + ":";
  getters.username = std::string(url.username());
  getters.password = std::string(url.password());
  getters.hostname = std::string(url.host());
  getters.port = url.port() ? std::to_string(*url.port()) : "";
  getters.host = getters.hostname + (url.port() ? ":" + getters.port : "");
  getters.pathname = std::string(url.path());
  const auto query = url.query();
  getters.search = query && !query->empty() ? "?" + std::string(*query) : "";
  const auto fragment = url.fragment();
  getters.hash = fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
  return getters;
}

std::optional<noxa::url::Url> parse_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  if (test.at("base").is_null()) return noxa::url::parse(input);
  const auto base = noxa::url::parse(test.at("base").get<std::string>());
  if (!base) return std::nullopt;
  return noxa::url::parse(input, &*base);
}

TEST(UrlConformance, EveryUrlTestDataCasePasses) {
  const json cases = load("urltestdata.json");
  int checked = 0;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;  // a comment line
    ++checked;
    const std::string input = test.at("input").get<std::string>();
    const std::string base = test.at("base").is_null() ? "(none)" : test.at("base").get<std::string>();
    SCOPED_TRACE("input: " + json(input).dump() + " base: " + json(base).dump());
    const auto url = parse_case(test);
    if (test.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "did not parse";
      continue;
    }
    const Getters actual = getters_of(*url);
    EXPECT_EQ(actual.href, test.at("href").get<std::string>());
    EXPECT_EQ(actual.protocol, test.at("protocol").get<std::string>());
    EXPECT_EQ(actual.username, test.at("username").get<std::string>());
    EXPECT_EQ(actual.password, test.at("password").get<std::string>());
    EXPECT_EQ(actual.host, test.at("host").get<std::string>());
    EXPECT_EQ(actual.hostname, test.at("hostname").get<std::string>());
    EXPECT_EQ(actual.port, test.at("port").get<std::string>());
    EXPECT_EQ(actual.pathname, test.at("pathname").get<std::string>());
    EXPECT_EQ(actual.search, test.at("search").get<std::string>());
    EXPECT_EQ(actual.hash, test.at("hash").get<std::string>());
    if (test.contains("origin")) EXPECT_EQ(actual.origin, test.at("origin").get<std::string>());
    // The serialisation is a fixed point: parsing the href again gives the same href.
    const auto reparsed = noxa::url::parse(actual.href);
    EXPECT_TRUE(reparsed && reparsed->href() == actual.href) << "the href does not read back";
  }
  EXPECT_GT(checked, 800);
  std::cout << "urltestdata.json: " << checked << " cases\n";
}

// Cases this build cannot pass, each with its reason. Debian 12's ICU 72 carries the
// Unicode 15.0 IDNA mapping table; the data already expects the Unicode 15.1/16.0 table.
// The web engine on this platform links the same ICU, so the shell and the engine still
// agree on where these hosts point.
struct KnownDifference {
  const char* input;
  const char* reason;
};
constexpr KnownDifference icu_table_differences[] = {
    {"look\u180Eout.net", "U+180E is ignored from Unicode 16.0 on; ICU 72 disallows it"},
    {"look\u206Bout.net", "U+206B is ignored from Unicode 16.0 on; ICU 72 disallows it"},
    {"\u04C0.com", "U+04C0 maps to U+04CF from Unicode 16.0 on; ICU 72 disallows it"},
    {"\U0002F868.com", "U+2F868 maps to U+36FC from Unicode 16.0 on; ICU 72 disallows it"},
    {"\u2183.com", "U+2183 maps to U+2184 from Unicode 16.0 on; ICU 72 disallows it"},
    {"\u1E9E.com", "U+1E9E maps to U+00DF from Unicode 15.1 on; ICU 72 maps it to \"ss\""},
    {"\u1E9E.foo.com", "U+1E9E maps to U+00DF from Unicode 15.1 on; ICU 72 maps it to \"ss\""},
};

// The table above spells its inputs with JSON escapes so the file stays ASCII.
bool is_known_difference(const std::string& input) {
  for (const auto& known : icu_table_differences) {
    if (json::parse("\"" + std::string(known.input) + "\"").get<std::string>() == input) return true;
  }
  return false;
}

TEST(UrlConformance, EveryToAsciiCasePasses) {
  const json cases = load("toascii.json");
  int checked = 0;
  int known = 0;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;
    ++checked;
    const std::string input = test.at("input").get<std::string>();
    SCOPED_TRACE("input: " + json(input).dump());
    if (is_known_difference(input)) {
      ++known;
      continue;
    }
    // The data is exercised as the web platform does: as the host of an https URL.
    const auto url = noxa::url::parse("https://" + input + "/x");
    if (test.at("output").is_null()) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    const std::string output = test.at("output").get<std::string>();
    if (!url) {
      ADD_FAILURE() << "did not parse";
      continue;
    }
    EXPECT_EQ(url->host(), output);
    EXPECT_EQ(url->path(), "/x");
    EXPECT_EQ(url->href(), "https://" + output + "/x");
  }
  EXPECT_GT(checked, 80);
  EXPECT_EQ(known, static_cast<int>(std::size(icu_table_differences))) << "a listed difference no longer appears in the data";
  std::cout << "toascii.json: " << checked << " cases, " << known << " listed as ICU table differences\n";
}

// IdnaTestV2.json: the Unicode reference answers for UTS #46, exercised as hosts. Debian
// 12's ICU 72 carries the Unicode 15.0 IDNA table; a case whose input holds a code point
// whose IDNA status changed after that version is listed here by that code point, with the
// number of cases it exempts in this data, so that a regression hiding inside a listed range
// changes a count and shows.
struct ChangedCodePoints {
  char32_t first;
  char32_t last;
  const char* reason;
  int exempted_cases;
};
constexpr ChangedCodePoints idna_table_changes[] = {
    {0x04C0, 0x04C0, "maps to U+04CF from Unicode 16.0 on", 4},
    {0x10A0, 0x10CD, "Georgian capitals: status changed in Unicode 16.0", 53},
    {0x115F, 0x1160, "Hangul fillers are ignored from Unicode 16.0 on", 3},
    {0x17B4, 0x17B5, "Khmer inherent vowels are ignored from Unicode 16.0 on", 2},
    {0x1E9E, 0x1E9E, "maps to U+00DF from Unicode 15.1 on", 2},
    {0x2132, 0x2132, "maps to U+214E from Unicode 16.0 on", 2},
    {0x2183, 0x2183, "maps to U+2184 from Unicode 16.0 on", 2},
    {0xFFA0, 0xFFA0, "halfwidth Hangul filler is ignored from Unicode 16.0 on", 1},
    {0x1D173, 0x1D17A, "musical formatting controls are ignored from Unicode 16.0 on", 1},
    {0x2F868, 0x2F868, "maps to U+36FC from Unicode 16.0 on", 1},
    {0x323B0, 0x3347F, "CJK Extension J, assigned in Unicode 17.0", 3},
};

const ChangedCodePoints* changed_code_point_in(const std::string& input) {
  // Decode the UTF-8 input by hand: the test must not lean on the parser it checks.
  for (std::size_t index = 0; index < input.size();) {
    const auto lead = static_cast<unsigned char>(input[index]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t next = 1; next < length && index + next < input.size(); ++next) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(input[index + next]) & 0x3F);
    }
    for (const auto& change : idna_table_changes) {
      if (code_point >= change.first && code_point <= change.last) return &change;
    }
    index += length;
  }
  return nullptr;
}

TEST(UrlConformance, EveryIdnaTestV2CasePasses) {
  const json cases = load("IdnaTestV2.json");
  int checked = 0;
  int known = 0;
  std::vector<int> exempted(std::size(idna_table_changes), 0);
  for (const auto& test : cases) {
    if (!test.is_object()) continue;
    const std::string input = test.at("input").get<std::string>();
    if (input.empty()) continue;  // an empty host cannot be written into a URL
    ++checked;
    SCOPED_TRACE("input: " + json(input).dump());
    const auto url = noxa::url::parse("https://" + input + "/x");
    const bool expect_failure = test.at("output").is_null();
    const bool passes = expect_failure ? !url.has_value() : url.has_value() && url->host() == test.at("output").get<std::string>();
    if (passes) continue;
    if (const ChangedCodePoints* change = changed_code_point_in(input)) {
      ++known;
      ++exempted[static_cast<std::size_t>(change - std::begin(idna_table_changes))];
      continue;
    }
    ADD_FAILURE() << "expected " << test.at("output").dump() << ", got " << (url ? json(std::string(url->host())).dump() : "failure");
  }
  EXPECT_GT(checked, 2000);
  for (std::size_t index = 0; index < exempted.size(); ++index) {
    EXPECT_EQ(exempted[index], idna_table_changes[index].exempted_cases) << "cases exempted by " << idna_table_changes[index].reason;
  }
  std::cout << "IdnaTestV2.json: " << checked << " cases, " << known
            << " differ only by a code point whose IDNA status changed after Unicode 15.0\n";
}

}  // namespace
