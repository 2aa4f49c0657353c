#include "core/origin/origin.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using noxa::origin::CallingFrame;
using noxa::origin::NavigationAction;

// Tables name the compiled-in hosts by placeholder, so they hold for any build settings:
// {product} the product host, {asset} the app-asset scheme, {embed1}..{embed4} the embed hosts.
std::string with_hosts(std::string text) {
  const std::vector<std::pair<std::string, std::string_view>> names = {
      {"{product}", noxa::origin::PRODUCT_HOST},
      {"{asset}", noxa::origin::ASSET_SCHEME},
      {"{embed1}", noxa::origin::EMBED_HOSTS[0]},
      {"{embed2}", noxa::origin::EMBED_HOSTS[1]},
      {"{embed3}", noxa::origin::EMBED_HOSTS[2]},
      {"{embed4}", noxa::origin::EMBED_HOSTS[3]},
  };
  for (const auto& [name, value] : names) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

noxa::url::Url parsed(const std::string& text) {
  auto address = noxa::url::parse(with_hosts(text));
  if (!address) ADD_FAILURE() << "the test address does not parse: " << with_hosts(text);
  return address.value_or(*noxa::url::parse("about:invalid-test-address"));
}

std::optional<std::string> href_of(const std::optional<noxa::url::Url>& address) {
  if (!address) return std::nullopt;
  return address->href();
}

std::optional<std::string> expected_href(const char* text) {
  if (text == nullptr) return std::nullopt;
  return with_hosts(text);
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t index = 0; index < count; ++index) out += piece;
  return out;
}

// A test name from a table row: its index and the row's text reduced to letters and digits.
std::string row_name(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index) + "_";
  for (const char character : text.substr(0, 60)) {
    name.push_back(std::isalnum(static_cast<unsigned char>(character)) ? character : '_');
  }
  return name;
}

// Bytes outside printable ASCII as \xNN, so a row prints on one line.
std::string printable(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(character);
    } else {
      out += "\\x";
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

TEST(OriginConstants, AreDerivedFromTheBuildSettings) {
  EXPECT_EQ(noxa::origin::PRODUCT_ORIGIN, with_hosts("https://{product}"));
  EXPECT_EQ(noxa::origin::PRODUCT_SUBDOMAIN_SUFFIX, with_hosts(".{product}"));
  EXPECT_EQ(noxa::origin::LOCAL_SHELL_URL, with_hosts("{asset}://localhost/index.html"));
  ASSERT_TRUE(noxa::url::parse(noxa::origin::PRODUCT_ORIGIN));
  ASSERT_TRUE(noxa::url::parse(noxa::origin::LOCAL_SHELL_URL));
  EXPECT_TRUE(noxa::origin::is_local_shell_url(*noxa::url::parse(noxa::origin::LOCAL_SHELL_URL)));
}

struct UrlTestCase {
  const char* address;
  bool expected;
};

void PrintTo(const UrlTestCase& test_case, std::ostream* out) {
  *out << test_case.address;
}

class IsProductUrl : public testing::TestWithParam<UrlTestCase> {};

TEST_P(IsProductUrl, Decides) {
  EXPECT_EQ(noxa::origin::is_product_url(parsed(GetParam().address)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         IsProductUrl,
                         testing::Values(UrlTestCase{"https://{product}", true},
                                         UrlTestCase{"https://{product}/tickets/42?tab=open#top", true},
                                         UrlTestCase{"https://app.{product}/", true},
                                         UrlTestCase{"https://a.b.{product}/", true},
                                         UrlTestCase{"https://{product}./", true},
                                         UrlTestCase{"https://{product}../", true},
                                         UrlTestCase{"https://app.{product}./", true},
                                         UrlTestCase{"https://{product}:8443/", true},
                                         UrlTestCase{"https://user:secret@{product}/", true},
                                         UrlTestCase{"HTTPS://APP.{product}/", true},
                                         UrlTestCase{"http://{product}/", false},
                                         UrlTestCase{"wss://{product}/", false},
                                         UrlTestCase{"https://evil{product}/", false},
                                         UrlTestCase{"https://.{product}/", false},
                                         UrlTestCase{"https://{product}.evil.example/", false},
                                         UrlTestCase{"https://evil.example/{product}", false},
                                         UrlTestCase{"https://evil.example/?{product}", false},
                                         UrlTestCase{"https://192.0.2.1/", false},
                                         UrlTestCase{"https://[::1]/", false},
                                         UrlTestCase{"{asset}://localhost/index.html", false},
                                         UrlTestCase{"blob:https://{product}/0f6c", false}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.address); });

class IsLocalShellUrl : public testing::TestWithParam<UrlTestCase> {};

TEST_P(IsLocalShellUrl, Decides) {
  EXPECT_EQ(noxa::origin::is_local_shell_url(parsed(GetParam().address)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         IsLocalShellUrl,
                         testing::Values(UrlTestCase{"{asset}://localhost/index.html", true},
                                         UrlTestCase{"{asset}://localhost:8123/other.html?x#y", true},
                                         // The http and https form of other desktops is anyone's page on loopback here.
                                         UrlTestCase{"http://{asset}.localhost/index.html", false},
                                         UrlTestCase{"https://{asset}.localhost:9000/index.html", false},
                                         // No trailing-dot removal and no case folding of the asset scheme's
                                         // opaque host: the host's own forms are exact.
                                         UrlTestCase{"{asset}://localhost./index.html", false},
                                         UrlTestCase{"http://{asset}.localhost./index.html", false},
                                         UrlTestCase{"{asset}://LOCALHOST/index.html", false},
                                         UrlTestCase{"{asset}:///index.html", false},
                                         UrlTestCase{"{asset}://localhost.evil.example/", false},
                                         UrlTestCase{"{asset}://{asset}.localhost/", false},
                                         UrlTestCase{"http://localhost/index.html", false},
                                         UrlTestCase{"ftp://{asset}.localhost/index.html", false},
                                         UrlTestCase{"https://x.{asset}.localhost/", false}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.address); });

TEST(IsEmbedHost, IsExactAndCaseSensitive) {
  for (const std::string_view host : noxa::origin::EMBED_HOSTS) {
    EXPECT_TRUE(noxa::origin::is_embed_host(host)) << host;
    std::string upper(host);
    for (char& character : upper) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    EXPECT_FALSE(noxa::origin::is_embed_host(upper)) << upper;
    EXPECT_FALSE(noxa::origin::is_embed_host(std::string(host) + ".")) << host;
    EXPECT_FALSE(noxa::origin::is_embed_host("www." + std::string(host))) << host;
  }
  EXPECT_FALSE(noxa::origin::is_embed_host(""));
  EXPECT_FALSE(noxa::origin::is_embed_host(noxa::origin::PRODUCT_HOST));
}

struct DecisionCase {
  const char* address;
  NavigationAction action;
  const char* target;  // the in-window target for navigate_main_window
};

void PrintTo(const DecisionCase& test_case, std::ostream* out) {
  *out << test_case.address;
}

class DecideNavigation : public testing::TestWithParam<DecisionCase> {};

TEST_P(DecideNavigation, FollowsTheFirstMatchingRow) {
  const noxa::url::Url address = parsed(GetParam().address);
  const noxa::origin::NavigationDecision decision = noxa::origin::decide_navigation(address);
  EXPECT_EQ(decision.action, GetParam().action);
  if (GetParam().target != nullptr) {
    EXPECT_EQ(decision.url.href(), with_hosts(GetParam().target));
  } else {
    EXPECT_EQ(decision.url.href(), address.href());
  }
}

constexpr auto ALLOW = NavigationAction::allow;
constexpr auto NAVIGATE = NavigationAction::navigate_main_window;
constexpr auto SYSTEM = NavigationAction::hand_to_system;
constexpr auto REFUSE = NavigationAction::refuse;

INSTANTIATE_TEST_SUITE_P(Cases,
                         DecideNavigation,
                         testing::Values(
                             // 1: the product origin, its subdomains, a trailing dot and any port.
                             DecisionCase{"https://{product}/", ALLOW, nullptr},
                             DecisionCase{"https://{product}/tickets?tab=open#top", ALLOW, nullptr},
                             DecisionCase{"https://app.{product}/", ALLOW, nullptr},
                             DecisionCase{"https://{product}./", ALLOW, nullptr},
                             DecisionCase{"https://{product}:8443/", ALLOW, nullptr},
                             // 2: the local shell page; its http and https look-alikes on loopback are foreign.
                             DecisionCase{"{asset}://localhost/index.html", ALLOW, nullptr},
                             DecisionCase{"http://{asset}.localhost/index.html", SYSTEM, nullptr},
                             DecisionCase{"https://{asset}.localhost/index.html", SYSTEM, nullptr},
                             // 3: the embed hosts over https only, exactly (a trailing dot is removed first).
                             DecisionCase{"https://{embed1}/pay", ALLOW, nullptr},
                             DecisionCase{"https://{embed2}/v1", ALLOW, nullptr},
                             DecisionCase{"https://{embed3}/embed/x", ALLOW, nullptr},
                             DecisionCase{"https://{embed4}/video/1", ALLOW, nullptr},
                             DecisionCase{"https://{embed1}./pay", ALLOW, nullptr},
                             DecisionCase{"http://{embed1}/pay", SYSTEM, nullptr},
                             DecisionCase{"http://{embed2}/v1", SYSTEM, nullptr},
                             DecisionCase{"http://{embed3}/embed/x", SYSTEM, nullptr},
                             DecisionCase{"http://{embed4}/video/1", SYSTEM, nullptr},
                             DecisionCase{"https://www.{embed3}/embed/x", SYSTEM, nullptr},
                             // 4 and 5: deep links.
                             DecisionCase{"noxa://tickets/7", NAVIGATE, "https://{product}/tickets/7"},
                             DecisionCase{"noxa://", NAVIGATE, "https://{product}/"},
                             DecisionCase{"noxa:tickets", REFUSE, nullptr},
                             DecisionCase{"noxa:////elsewhere.example/x", REFUSE, nullptr},
                             // 6: everything else a browser or another application should open.
                             DecisionCase{"http://{product}/", SYSTEM, nullptr},
                             DecisionCase{"https://elsewhere.example/", SYSTEM, nullptr},
                             DecisionCase{"https://evil{product}/", SYSTEM, nullptr},
                             DecisionCase{"mailto:someone@example.com", SYSTEM, nullptr},
                             DecisionCase{"tel:+15550100", SYSTEM, nullptr},
                             DecisionCase{"sms:+15550100", SYSTEM, nullptr},
                             DecisionCase{"facetime:someone@example.com", SYSTEM, nullptr},
                             // 7: blank and blob documents load.
                             DecisionCase{"about:blank", ALLOW, nullptr},
                             DecisionCase{"about:srcdoc", ALLOW, nullptr},
                             DecisionCase{"blob:https://{product}/0f6c2a", ALLOW, nullptr},
                             // 8: every other scheme is refused.
                             DecisionCase{"data:text/html,<script>alert(1)</script>", REFUSE, nullptr},
                             DecisionCase{"file:///etc/passwd", REFUSE, nullptr},
                             DecisionCase{"javascript:alert(1)", REFUSE, nullptr},
                             DecisionCase{"ftp://{product}/", REFUSE, nullptr},
                             DecisionCase{"wss://{product}/", REFUSE, nullptr},
                             DecisionCase{"{asset}://elsewhere/index.html", REFUSE, nullptr}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.address); });

struct HrefCase {
  std::string href;
  const char* expected;  // null: rejected
};

void PrintTo(const HrefCase& test_case, std::ostream* out) {
  *out << printable(test_case.href);
}

class ResolvePageHref : public testing::TestWithParam<HrefCase> {};

TEST_P(ResolvePageHref, AnswersAProductUrlOrNothing) {
  const auto resolved = noxa::origin::resolve_page_href(with_hosts(GetParam().href));
  EXPECT_EQ(href_of(resolved), expected_href(GetParam().expected));
  if (resolved) EXPECT_TRUE(noxa::origin::is_product_url(*resolved));
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         ResolvePageHref,
                         testing::Values(HrefCase{"/", "https://{product}/"},
                                         HrefCase{"/tickets", "https://{product}/tickets"},
                                         HrefCase{"  /tickets  ", "https://{product}/tickets"},
                                         HrefCase{"\t/tickets\r\n", "https://{product}/tickets"},
                                         HrefCase{"\u00a0/tickets\u3000", "https://{product}/tickets"},
                                         HrefCase{"/tickets/42?tab=open#top", "https://{product}/tickets/42?tab=open#top"},
                                         HrefCase{"/a/../b/./c", "https://{product}/b/c"},
                                         HrefCase{"/a\\..\\..\\b", "https://{product}/b"},
                                         HrefCase{"/caf\u00e9 x", "https://{product}/caf%C3%A9%20x"},
                                         // Ill-formed UTF-8 reads as U+FFFD, as the parser and the engine read it.
                                         HrefCase{"/a\xff"
                                                  "b",
                                                  "https://{product}/a%EF%BF%BDb"},
                                         HrefCase{"//elsewhere.example/x", nullptr},
                                         HrefCase{"/\\elsewhere.example/x", nullptr},
                                         HrefCase{"  //elsewhere.example/x", nullptr},
                                         HrefCase{"", nullptr},
                                         HrefCase{" \u00a0\u3000\n", nullptr},
                                         HrefCase{"tickets", nullptr},
                                         HrefCase{"tickets/42", nullptr},
                                         HrefCase{"?tab=open", nullptr},
                                         HrefCase{"#top", nullptr},
                                         HrefCase{"\\\\elsewhere.example/x", nullptr}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.href); });

INSTANTIATE_TEST_SUITE_P(Controls,
                         ResolvePageHref,
                         testing::Values(HrefCase{"/a\tb", nullptr},
                                         HrefCase{"/a\nb", nullptr},
                                         HrefCase{"/a\rb", nullptr},
                                         HrefCase{std::string("/a\0b", 4), nullptr},
                                         HrefCase{"/a\x1f"
                                                  "b",
                                                  nullptr},
                                         HrefCase{"/a\x7f"
                                                  "b",
                                                  nullptr},
                                         HrefCase{"/a\u0080b", nullptr},
                                         HrefCase{"/a\u0085b", nullptr},
                                         HrefCase{"/a\u009fb", nullptr},
                                         HrefCase{"https://{product}/a\tb", nullptr},
                                         // U+00A0 is white space but no control: inside the text it stays.
                                         HrefCase{"/a\u00a0b", "https://{product}/a%C2%A0b"}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.href); });

// The length rule counts bytes of UTF-8 after trimming: 2048 pass, 2049 do not.
TEST(ResolvePageHrefLength, AdmitsAtMost2048Bytes) {
  const std::string longest_ascii = "/" + repeat("a", 2047);
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href(longest_ascii)), with_hosts("https://{product}") + longest_ascii);
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href("  " + longest_ascii + "\u3000")), with_hosts("https://{product}") + longest_ascii);
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href(longest_ascii + "a")), std::nullopt);

  const std::string longest_two_byte = "/" + repeat("\u00e9", 1023) + "a";
  ASSERT_EQ(longest_two_byte.size(), 2048u);
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href(longest_two_byte)), with_hosts("https://{product}/") + repeat("%C3%A9", 1023) + "a");
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href("/" + repeat("\u00e9", 1024))), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Absolute,
                         ResolvePageHref,
                         testing::Values(HrefCase{"https://{product}/x?y#z", "https://{product}/x?y#z"},
                                         HrefCase{" https://app.{product}/x ", "https://app.{product}/x"},
                                         HrefCase{"HTTPS://{product}:443/X", "https://{product}/X"},
                                         HrefCase{"https://{product}:8443/x", "https://{product}:8443/x"},
                                         HrefCase{"https://elsewhere.example/x", nullptr},
                                         HrefCase{"https://evil{product}/", nullptr},
                                         HrefCase{"http://{product}/x", nullptr},
                                         HrefCase{"javascript:alert(1)", nullptr},
                                         HrefCase{"data:text/html,x", nullptr},
                                         HrefCase{"{asset}://localhost/index.html", nullptr},
                                         HrefCase{"mailto:someone@example.com", nullptr}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.href); });

INSTANTIATE_TEST_SUITE_P(DeepLinks,
                         ResolvePageHref,
                         testing::Values(HrefCase{"noxa://tickets/42?tab=open#top", "https://{product}/tickets/42?tab=open#top"},
                                         HrefCase{"noxa://", "https://{product}/"},
                                         HrefCase{"noxa://tickets", "https://{product}/tickets"},
                                         HrefCase{"noxa:///tickets", "https://{product}/tickets"},
                                         HrefCase{"NOXA://Tickets/1", "https://{product}/Tickets/1"},
                                         HrefCase{"noxa:tickets", nullptr},
                                         HrefCase{"noxa:////elsewhere.example/x", nullptr},
                                         HrefCase{"noxa:https://elsewhere.example/", nullptr},
                                         // A deep link whose rebuilt text begins with "/" parses relatively
                                         // and so is never a deep link again.
                                         HrefCase{"noxa:///noxa:tickets", "https://{product}/noxa:tickets"},
                                         HrefCase{"noxa://noxa/noxa://x", "https://{product}/noxa/noxa://x"},
                                         // An opaque deep link's path is resolved like an href of its own, which
                                         // may itself be a deep link.
                                         HrefCase{"noxa:https://{product}/x", "https://{product}/x"},
                                         HrefCase{"noxa:noxa://tickets/1", "https://{product}/tickets/1"},
                                         HrefCase{"noxa:noxa:noxa:/x?q#f", "https://{product}/x?q#f"}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.href); });

// An opaque deep link unwraps to its path, which may be another opaque deep link: the
// longest chain the length rule admits must end, with the same answer as a short chain.
TEST(ResolvePageHrefDeepLinkChains, EndForTheLongestAdmittedChain) {
  const std::string inner = "//tickets/1";
  const std::size_t links = (noxa::origin::MAX_HREF_BYTES - inner.size()) / 5;
  const std::string longest = repeat("noxa:", links) + inner;
  ASSERT_LE(longest.size(), noxa::origin::MAX_HREF_BYTES);
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href(longest)), with_hosts("https://{product}/tickets/1"));
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href(repeat("noxa:", links) + "tickets")), std::nullopt);
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href(repeat("noxa:", 500))), std::nullopt);
  // Longer than the rule admits: rejected before anything is parsed.
  EXPECT_EQ(href_of(noxa::origin::resolve_page_href(repeat("noxa:", links + 1) + inner)), std::nullopt);
}

struct DeepLinkCase {
  const char* link;
  const char* expected;  // null: nothing
};

void PrintTo(const DeepLinkCase& test_case, std::ostream* out) {
  *out << test_case.link;
}

class DeepLinkToUrl : public testing::TestWithParam<DeepLinkCase> {};

TEST_P(DeepLinkToUrl, BuildsAProductUrl) {
  EXPECT_EQ(href_of(noxa::origin::deep_link_to_url(parsed(GetParam().link))), expected_href(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         DeepLinkToUrl,
                         testing::Values(DeepLinkCase{"noxa://tickets/42?tab=open#top", "https://{product}/tickets/42?tab=open#top"},
                                         DeepLinkCase{"noxa://", "https://{product}/"},
                                         DeepLinkCase{"noxa:///", "https://{product}/"},
                                         DeepLinkCase{"noxa://inbox", "https://{product}/inbox"},
                                         DeepLinkCase{"noxa://inbox?", "https://{product}/inbox?"},
                                         DeepLinkCase{"noxa://inbox#", "https://{product}/inbox#"},
                                         DeepLinkCase{"noxa://?tab=open", "https://{product}/?tab=open"},
                                         DeepLinkCase{"noxa://user:secret@inbox/1", "https://{product}/inbox/1"},
                                         DeepLinkCase{"noxa:noxa://tickets/1", "https://{product}/tickets/1"},
                                         DeepLinkCase{"noxa:noxa:noxa:https://{product}/x", "https://{product}/x"},
                                         DeepLinkCase{"noxa:tickets", nullptr},
                                         DeepLinkCase{"noxa:", "https://{product}/"},
                                         DeepLinkCase{"noxa:////elsewhere.example/x", nullptr},
                                         DeepLinkCase{"https://{product}/tickets", nullptr},
                                         DeepLinkCase{"noxax://tickets", nullptr}),
                         [](const auto& case_info) { return row_name(case_info.index, case_info.param.link); });

struct CallerCase {
  const char* name;
  CallingFrame frame;
  const char* frame_address;
  noxa::Result<std::string> web_view_address;
  const char* expected_error;  // null: permitted
};

void PrintTo(const CallerCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class PermitCaller : public testing::TestWithParam<CallerCase> {};

TEST_P(PermitCaller, AdmitsOnlyTheTopLevelProductOrLocalShellDocument) {
  const CallerCase& test_case = GetParam();
  noxa::Result<std::string> web_view_address = test_case.web_view_address;
  if (web_view_address) web_view_address = with_hosts(*web_view_address);
  const noxa::Status permitted = noxa::origin::permit_caller(test_case.frame, with_hosts(test_case.frame_address), web_view_address);
  if (test_case.expected_error == nullptr) {
    EXPECT_TRUE(permitted) << permitted.error();
  } else {
    ASSERT_FALSE(permitted);
    EXPECT_EQ(permitted.error(), with_hosts(test_case.expected_error));
  }
}

constexpr auto TOP = CallingFrame::top_level_document;
constexpr auto EMBEDDED = CallingFrame::embedded_frame;

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PermitCaller,
    testing::Values(
        CallerCase{"Product", TOP, "https://{product}/inbox", "https://{product}/inbox", nullptr},
        CallerCase{"ProductSubdomain", TOP, "https://app.{product}:8443/", "https://app.{product}:8443/", nullptr},
        CallerCase{"LocalShellAssetScheme", TOP, "{asset}://localhost/index.html", "{asset}://localhost/index.html", nullptr},
        CallerCase{"LoopbackLookAlikeOfTheLocalShell",
                   TOP,
                   "http://{asset}.localhost/index.html",
                   "http://{asset}.localhost/index.html",
                   "origin not permitted: http://{asset}.localhost"},
        CallerCase{"OtherHostWithPort",
                   TOP,
                   "https://other.example:8080/x",
                   "https://other.example:8080/x",
                   "origin not permitted: https://other.example:8080"},
        CallerCase{"OtherHostDefaultPort",
                   TOP,
                   "https://other.example:443/x",
                   "https://other.example:443/x",
                   "origin not permitted: https://other.example"},
        CallerCase{"ProductOverHttp", TOP, "http://{product}/", "http://{product}/", "origin not permitted: http://{product}"},
        CallerCase{"DataDocument", TOP, "data:text/html,hi", "data:text/html,hi", "origin not permitted: null"},
        CallerCase{"AboutBlank", TOP, "about:blank", "about:blank", "origin not permitted: null"},
        CallerCase{"AddressUnreadable",
                   TOP,
                   "",
                   noxa::failure("the web view is gone"),
                   "could not read the calling webview's URL: the web view is gone"},
        CallerCase{"AddressDoesNotParse", TOP, "", "", "could not read the calling webview's URL: the address \"\" does not parse"},
        // While one document replaces another, the one that calls is judged by its own
        // address as well: an embed page whose navigation to the product has just committed
        // in the web view, and a product page still calling after an embed page committed.
        CallerCase{"LeavingEmbedPageAfterTheProductCommitted",
                   TOP,
                   "https://{embed3}/embed/x",
                   "https://{product}/tickets/7",
                   "origin not permitted: https://{embed3}"},
        CallerCase{"ProductPageAfterAnEmbedPageCommitted",
                   TOP,
                   "https://{product}/",
                   "https://{embed3}/embed/x",
                   "origin not permitted: https://{embed3}"},
        CallerCase{"CallingDocumentDoesNotParse", TOP, "", "https://{product}/", "origin not permitted: null"},
        // Only the top-level document may call: an embedded frame is refused with its own
        // origin, whatever document it sits in.
        CallerCase{"OtherOriginFrameInProductPage",
                   EMBEDDED,
                   "https://ads.example:8443/frame",
                   "https://{product}/inbox",
                   "origin not permitted: https://ads.example:8443"},
        CallerCase{"ProductFrameInProductPage",
                   EMBEDDED,
                   "https://{product}/frame",
                   "https://{product}/inbox",
                   "origin not permitted: https://{product}"},
        CallerCase{"EmbedHostFrame", EMBEDDED, "https://{embed3}/embed/x", "https://{product}/", "origin not permitted: https://{embed3}"},
        CallerCase{"SrcdocFrame", EMBEDDED, "about:srcdoc", "https://{product}/", "origin not permitted: null"},
        CallerCase{"FrameAddressDoesNotParse", EMBEDDED, "", "https://{product}/", "origin not permitted: null"},
        CallerCase{"FrameWhileAddressUnreadable",
                   EMBEDDED,
                   "https://{product}/frame",
                   noxa::failure("gone"),
                   "origin not permitted: https://{product}"}),
    [](const testing::TestParamInfo<CallerCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
