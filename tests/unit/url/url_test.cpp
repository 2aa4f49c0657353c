// What the web-platform-tests data does not cover: bytes that are not UTF-8, hostile
// sizes, failures as values, the origins the shell's caller check reads, and use from
// several threads at once.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/url/url.hpp"

namespace {

using noxa::url::parse;

struct HrefCase {
  std::string input;
  std::optional<std::string> href;  // nullopt: the parse fails
};

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input.substr(0, 100) + " (" + std::to_string(test.input.size()) + " bytes)");
    const auto url = parse(test.input);
    ASSERT_EQ(url.has_value(), test.href.has_value()) << (url ? url->href() : "failure");
    if (url) EXPECT_EQ(url->href(), *test.href);
  }
}

TEST(UrlParse, InvalidUtf8IsReadAsReplacementCharacters) {
  expect_hrefs({
      // A lone continuation byte, an overlong form, a truncated sequence and an encoded
      // surrogate: each maximal invalid subpart becomes one U+FFFD (%EF%BF%BD).
      {"https://noxa.example/\x80", "https://noxa.example/%EF%BF%BD"},
      {"https://noxa.example/\xC0\xAF", "https://noxa.example/%EF%BF%BD%EF%BF%BD"},
      {"https://noxa.example/\xE2\x82", "https://noxa.example/%EF%BF%BD"},
      {"https://noxa.example/\xE2\x82x", "https://noxa.example/%EF%BF%BDx"},
      {"https://noxa.example/\xED\xA0\x80", "https://noxa.example/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://noxa.example/?\xFF#\xF4\x90\x80\x80", "https://noxa.example/?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"sc:\xFE", "sc:%EF%BF%BD"},
      // U+FFFD cannot stand in a domain, whether it came raw or percent-encoded.
      {"https://\xFF/", std::nullopt},
      {"https://noxa%FF.example/", std::nullopt},
      {"https://%C3%A9/", "https://xn--9ca/"},
  });
}

TEST(UrlParse, EmbeddedNulBytesAreInputNotTerminators) {
  const std::string input("https://noxa.example/a\0b", 24);
  const auto url = parse(input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://noxa.example/a%00b");
  EXPECT_FALSE(parse(std::string("https://noxa\0.example/", 22)).has_value());
}

TEST(UrlParse, HostileSizesStayLinearAndCorrect) {
  const std::size_t megabyte = 1 << 20;
  std::string dot_dots = "https://noxa.example";
  while (dot_dots.size() < megabyte) dot_dots += "/..";
  const auto without_dot_dots = parse(dot_dots);
  ASSERT_TRUE(without_dot_dots.has_value());
  EXPECT_EQ(without_dot_dots->href(), "https://noxa.example/");

  std::string deep = "https://noxa.example";
  while (deep.size() < megabyte) deep += "/a";
  const auto deep_url = parse(deep);
  ASSERT_TRUE(deep_url.has_value());
  EXPECT_EQ(deep_url->href().size(), deep.size());

  const auto long_host = parse("https://" + std::string(megabyte, 'a') + ".example/");
  ASSERT_TRUE(long_host.has_value());
  EXPECT_EQ(long_host->host().size(), megabyte + 8);

  std::string at_signs = "https://" + std::string(megabyte, '@') + "noxa.example/";
  const auto with_at_signs = parse(at_signs);
  ASSERT_TRUE(with_at_signs.has_value());
  EXPECT_EQ(with_at_signs->host(), "noxa.example");

  // Many short non-ASCII labels: the IDNA conversion must not grow with their square.
  std::string many_labels = "https://";
  while (many_labels.size() < megabyte) many_labels += "\xC3\xA9.";
  const auto with_many_labels = parse(many_labels + "example/");
  ASSERT_TRUE(with_many_labels.has_value());
  EXPECT_EQ(with_many_labels->host().substr(0, 16), "xn--9ca.xn--9ca.");

  expect_hrefs({
      {"https://noxa.example:" + std::string(megabyte, '0') + "8443/", "https://noxa.example:8443/"},
      {"https://noxa.example:" + std::string(megabyte, '9') + "/", std::nullopt},
      {"https://[" + std::string(megabyte, ':') + "]/", std::nullopt},
      {"https://" + std::string(megabyte, '9') + "/", std::nullopt},
      {"https://" + std::string(megabyte / 2, '1') + "." + "/", std::nullopt},
      {"https://\xC3\xA9" + std::string(megabyte, 'x') + "/", std::nullopt},
      {std::string(megabyte, '/'), std::nullopt},
      {"sc:" + std::string(megabyte, ' ') + "?q", "sc:" + std::string(megabyte - 1, ' ') + "%20?q"},
  });
}

TEST(UrlParse, LongDomainsKeepTheBidiRuleAcrossAllTheirLabels) {
  // Once one label is right-to-left, every label must pass the Bidi rule; a label that
  // starts with a digit does not. Long domains are converted in pieces, so the rule is
  // checked here with the two labels far apart as well as side by side.
  std::string filler;
  while (filler.size() < 8192)
    filler +=
        "b\xC3\xBC"
        "cher.";
  const std::string hebrew = "\xD7\x90\xD7\x91";  // U+05D0 U+05D1
  expect_hrefs({
      {"https://4x." + hebrew + "/", std::nullopt},
      {"https://4x." + filler + hebrew + "/", std::nullopt},
      {"https://" + hebrew + "." + filler + "4x/", std::nullopt},
      {"https://4x." + filler + "a/", "https://4x." + *noxa::url::domain_to_ascii(filler) + "a/"},
  });
  const auto right_to_left = parse("https://" + hebrew + "." + filler + hebrew + "/");
  ASSERT_TRUE(right_to_left.has_value());
  EXPECT_EQ(right_to_left->host().substr(0, 9), "xn--4dbc.");
}

TEST(UrlParse, FailuresAreValuesForEveryOverload) {
  EXPECT_FALSE(parse("").has_value());
  EXPECT_FALSE(parse("tickets/42").has_value());
  EXPECT_FALSE(parse("https://").has_value());
  EXPECT_FALSE(parse("/tickets", "not a base").has_value());
  EXPECT_FALSE(parse("/tickets", "").has_value());
  const auto resolved = parse(" /tickets/42?tab=open ", "https://noxa.example/app/");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->href(), "https://noxa.example/tickets/42?tab=open");
  EXPECT_FALSE(noxa::url::domain_to_ascii("").has_value());
  EXPECT_FALSE(noxa::url::domain_to_ascii("a\xE2\x80\x8D.example").has_value());
  EXPECT_EQ(noxa::url::domain_to_ascii("B\xC3\xBC"
                                       "cher.Example"),
            "xn--bcher-kva.example");
}

TEST(UrlOrigin, SerialisesAsHtmlDefinesIt) {
  struct OriginCase {
    std::string input;
    std::string origin;
  };
  const std::vector<OriginCase> cases = {
      {"https://noxa.example:443/a", "https://noxa.example"},
      {"https://noxa.example:8080/a", "https://noxa.example:8080"},
      {"HTTP://User:Pass@Noxa.Example:80/", "http://noxa.example"},
      {"ws://noxa.example:80/", "ws://noxa.example"},
      {"wss://noxa.example:444/", "wss://noxa.example:444"},
      {"ftp://noxa.example:21/", "ftp://noxa.example"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://0x7f.1/", "http://127.0.0.1"},
      // A blob URL takes the origin of the URL inside it when that is http, https or file.
      {"blob:https://noxa.example:8443/9a1e", "https://noxa.example:8443"},
      {"blob:http://noxa.example/9a1e", "http://noxa.example"},
      {"blob:file:///tmp/x", "null"},
      {"blob:ws://noxa.example/9a1e", "null"},
      {"blob:blob:https://noxa.example/9a1e", "null"},
      {"blob:not a url", "null"},
      // File URLs and every other scheme have opaque origins.
      {"file:///etc/hosts", "null"},
      {"file://noxa.example/share", "null"},
      {"data:text/html,<p>hi</p>", "null"},
      {"about:blank", "null"},
      {"javascript:alert(1)", "null"},
      {"noxa://tickets/7", "null"},
      {"noxa-asset://localhost/index.html", "null"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input);
    const auto url = parse(test.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->origin(), test.origin);
  }
}

TEST(UrlParse, ParsesConcurrentlyFromSeveralThreads) {
  // The IDNA object is opened once and shared; parsing from several threads at once must
  // give every thread the same answers (the ThreadSanitizer build runs this too).
  const std::vector<std::string> inputs = {
      "https://B\xC3\xBC"
      "cher.example/a",
      "https://faß.example/",
      "https://xn--nxasmm1c.example/",
      "https://a\xE2\x80\x8D"
      "b/"};
  std::vector<std::string> expected;
  for (const auto& input : inputs) {
    const auto url = parse(input);
    expected.push_back(url ? url->href() : "failure");
  }
  std::vector<std::vector<std::string>> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < answers.size(); ++index) {
    threads.emplace_back([&inputs, &answer = answers[index]] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& input : inputs) {
          const auto url = parse(input);
          if (round == 0) answer.push_back(url ? url->href() : "failure");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, expected);
}

}  // namespace
