// Every case of the web-platform-tests URL data: urltestdata.json (parsing, with and
// without a base, every getter and the origin) and toascii.json (hosts through IDNA).

#include <gtest/gtest.h>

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

json load(const std::string& name) {
  const std::string path = std::string(NOXA_URL_CONFORMANCE_DIRECTORY) + "/" + name;
  std::ifstream stream(path);
  if (!stream) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  return json::parse(stream);
}

// The getters of the URL API, derived from the parsed record.
struct Getters {
  std::string href, origin, protocol, username, password, host, hostname, port, pathname,
      search, hash;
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
  EXPECT_EQ(known, static_cast<int>(std::size(icu_table_differences)))
      << "a listed difference no longer appears in the data";
  std::cout << "toascii.json: " << checked << " cases, " << known
            << " listed as ICU table differences\n";
}

}  // namespace
