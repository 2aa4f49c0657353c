// The binding of every command's arguments, driven through the command surface itself: each
// case is one call from the product page and the one answer it gets.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answers.hpp"
#include "core/commands/arguments.hpp"
#include "core/commands/commands.hpp"
#include "host/platform_texts.hpp"
#include "support/fake_host.hpp"

namespace noxa::commands {
namespace {

using namespace noxa::commands::testing;
using noxa::testing::FakeApplication;

// One call and the single answer it must get. The arguments stay raw JSON text because a parsed
// value could no longer show a key given twice.
struct BindingCase {
  std::string command;
  std::string arguments;
  Answer expected;
};

// Builds the text a failed binding is rejected with, for example: invalid argument `count` of
// command `noxa_set_badge`: the key is given twice. The key is the top-level argument even when
// the fault lies in a field inside it; the field is then named in the reason.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` of command `" + std::string(command) + "`: " + std::string(reason);
}

// What a bound notification and badge answer when the desktop takes them.
const Answer DELIVERED = resolved(nlohmann::ordered_json::parse(R"({"delivered":true,"target":null,"reason":null})"));
// Parsed as ordered_json so that the keys keep the order written here, on which the comparison of
// answers depends.
const Answer APPLIED = resolved(nlohmann::ordered_json::parse(R"({"applied":true,"platform":"linux","reason":null})"));

// A depth of 3 gives [[[]]], which is valid JSON; a depth of 0 gives empty text, which is not. The
// great depths used below would put a recursive parser at risk of running out of stack, and the
// cases that use them expect an ordinary answer.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Parsing this at namespace scope relies on UNKNOWN_READINESS being initialised first, which holds
// because it is an inline variable defined earlier in this translation unit.
const Answer UNKNOWN_READINESS_ANSWER = resolved(nlohmann::ordered_json::parse(noxa::commands::testing::UNKNOWN_READINESS));

// The order of the cases matters, because they all run against one application. The accepted
// noxa_call_ring case leaves call "c" ringing, and the noxa_call_ring_stop case for " abc " that
// follows expects settled false with "c" still ringing. Moving, removing or renaming the ring case
// changes that answer.
std::vector<BindingCase> binding_cases() {
  // The notify cases draw two lines. A field given twice is refused when the payload knows it,
  // such as `title`, but ignored when it does not, such as `extra`. Null stands for an absent
  // `id`, `subtitle` or `href`, whereas `silent` may be left out but not be null.
  const std::string notify = "noxa_notify";
  const std::string badge = "noxa_set_badge";
  // The ring case with callId 1 also lacks `title`, yet its answer names only `callId`: the first
  // fault ends the binding, so a change in the order of the fields changes the message.
  const std::string ring = "noxa_call_ring";
  const std::string stop = "noxa_call_ring_stop";
  const std::string answer = "noxa_ring_answer";
  const std::string locate = "noxa_locate";
  // 16 << 20 is 16,777,216 characters. The text serves as both title and body, so that one call
  // carries more than 32 MiB of arguments and must still be delivered.
  const std::string huge(16 << 20, 'x');
  // A rejection that still proves the payload was bound: it is an object with code 2 and the
  // platform's text, so it cannot be mistaken for the plain string made by invalid().
  const Answer switched_off = rejected(locate_error(2, std::string(platform_texts::location_services_off())));
  // The badge numbers sit on the edges of a signed 64-bit integer. 9223372036854775807 is 2^63 - 1
  // and binds; one more is refused but printed exactly, since it still fits an unsigned 64-bit
  // value. 18446744073709551616 is 2^64 and fits neither, so the parser holds it as a double and
  // the message reads 1.8446744073709552e+19. 3.0 and 1e3 are whole numbers refused for how they
  // are written, and the latter is printed as 1000.0 for the same reason.
  return {
      // noxa_notify: NotifyPayload.
      {notify, R"({})", rejected(invalid("payload", notify, "the key is missing"))},
      {notify, R"({"payload":null})", rejected(invalid("payload", notify, "expected an object, got null"))},
      {notify, R"({"payload":"hello"})", rejected(invalid("payload", notify, "expected an object, got a string"))},
      {notify, R"({"payload":[]})", rejected(invalid("payload", notify, "expected an object, got an array"))},
      {notify, R"({"payload":{"body":""}})", rejected(invalid("payload", notify, "missing field `title`"))},
      {notify, R"({"payload":{"title":"t"}})", rejected(invalid("payload", notify, "missing field `body`"))},
      {notify, R"({"payload":{"title":7,"body":""}})", rejected(invalid("payload", notify, "field `title`: expected a string, got 7"))},
      {notify,
       R"({"payload":{"title":"t","body":null}})",
       rejected(invalid("payload", notify, "field `body`: expected a string, got null"))},
      {notify,
       R"({"payload":{"id":5,"title":"t","body":""}})",
       rejected(invalid("payload", notify, "field `id`: expected a string or null, got 5"))},
      {notify,
       R"({"payload":{"title":"t","body":"","href":{}}})",
       rejected(invalid("payload", notify, "field `href`: expected a string or null, got an object"))},
      {notify,
       R"({"payload":{"title":"t","body":"","silent":null}})",
       rejected(invalid("payload", notify, "field `silent`: expected a boolean, got null"))},
      {notify,
       R"({"payload":{"title":"t","body":"","silent":"yes"}})",
       rejected(invalid("payload", notify, "field `silent`: expected a boolean, got a string"))},
      {notify, R"({"payload":{"id":null,"title":"t","body":"","subtitle":null,"href":null,"silent":true,"x":[1]}})", DELIVERED},
      {notify, R"({"payload":{"title":"a","title":"b","body":""}})", rejected(invalid("payload", notify, "duplicate field `title`"))},
      {notify, R"({"payload":{"title":"a","body":"","extra":1,"extra":2}})", DELIVERED},
      {notify,
       R"({"payload":{"title":"a","body":""},"payload":{"title":"a","body":""}})",
       rejected(invalid("payload", notify, "the key is given twice"))},
      {notify, R"({"payload":{"title":")" + huge + R"(","body":")" + huge + R"("}})", DELIVERED},
      {notify, R"({"payload":{"title":"t","body":""},"junk":)" + nested_arrays(100000) + "}", DELIVERED},
      {notify, R"({"payload":)" + nested_arrays(100000) + "}", rejected(invalid("payload", notify, "expected an object, got an array"))},

      // noxa_set_badge: count, a signed 64-bit integer or null, may be absent.
      {badge, R"({})", APPLIED},
      {badge, R"({"count":null})", APPLIED},
      {badge, R"({"count":3})", APPLIED},
      {badge, R"({"count":-5})", APPLIED},
      {badge, R"({"count":9223372036854775807})", APPLIED},
      {badge, R"({"count":-9223372036854775808})", APPLIED},
      {badge,
       R"({"count":9223372036854775808})",
       rejected(invalid("count", badge, "expected an integer or null, got 9223372036854775808, which is out of range"))},
      {badge,
       R"({"count":-9223372036854775809})",
       rejected(invalid("count", badge, "expected an integer or null, got -9.223372036854776e+18, which is out of range"))},
      {badge,
       R"({"count":18446744073709551616})",
       rejected(invalid("count", badge, "expected an integer or null, got 1.8446744073709552e+19, which is out of range"))},
      {badge, R"({"count":2.5})", rejected(invalid("count", badge, "expected an integer or null, got 2.5"))},
      {badge,
       R"({"count":3.0})",
       rejected(invalid("count", badge, "expected an integer or null, got 3.0, which is written with a fraction or an exponent"))},
      {badge,
       R"({"count":1e3})",
       rejected(invalid("count", badge, "expected an integer or null, got 1000.0, which is written with a fraction or an exponent"))},
      {badge, R"({"count":"3"})", rejected(invalid("count", badge, "expected an integer or null, got a string"))},
      {badge, R"({"count":true})", rejected(invalid("count", badge, "expected an integer or null, got true"))},
      {badge, R"({"count":[3]})", rejected(invalid("count", badge, "expected an integer or null, got an array"))},
      {badge, R"({"count":3,"count":4})", rejected(invalid("count", badge, "the key is given twice"))},
      {badge, R"({"Count":"ignored","counts":2.5})", APPLIED},

      // noxa_call_ring: CallRingPayload, bound in the order of its keys.
      {ring, R"({"payload":{"title":"t","body":"b"}})", rejected(invalid("payload", ring, "missing field `callId`"))},
      {ring, R"({"payload":{"callId":1,"body":"b"}})", rejected(invalid("payload", ring, "field `callId`: expected a string, got 1"))},
      {ring,
       R"({"payload":{"callId":"c","title":"t","body":"b","canAnswer":null}})",
       rejected(invalid("payload", ring, "field `canAnswer`: expected a boolean, got null"))},
      {ring,
       R"({"payload":{"callId":"c","title":"t","body":"b","sound":1}})",
       rejected(invalid("payload", ring, "field `sound`: expected a boolean or null, got 1"))},
      {ring,
       R"({"payload":{"callId":"c","title":"t","body":"b","avatarUrl":false}})",
       rejected(invalid("payload", ring, "field `avatarUrl`: expected a string or null, got false"))},
      {ring,
       R"({"payload":{"callId":"c","callId":"d","title":"t","body":"b"}})",
       rejected(invalid("payload", ring, "duplicate field `callId`"))},
      {ring,
       R"({"payload":{"callId":"c","title":"t","body":"b","subtitle":null,"href":null,"avatarUrl":null,)"
       R"("acceptLabel":"Accept","declineLabel":null,"sound":null,"canAnswer":true}})",
       resolved(nlohmann::ordered_json::parse(R"({"ringing":true,"raised":true,"notified":true,"reason":null})"))},

      // noxa_call_ring_stop and noxa_ring_answer: required strings.
      {stop, R"({})", rejected(invalid("callId", stop, "the key is missing"))},
      {stop, R"({"callId":null})", rejected(invalid("callId", stop, "expected a string, got null"))},
      {stop, R"({"callId":" abc "})", resolved(nlohmann::ordered_json::parse(R"({"settled":false,"stillRinging":"c"})"))},
      {answer, R"({"action":"accept"})", rejected(invalid("callId", answer, "the key is missing"))},
      {answer, R"({"callId":"c"})", rejected(invalid("action", answer, "the key is missing"))},
      {answer, R"({"callId":"c","action":1})", rejected(invalid("action", answer, "expected a string, got 1"))},
      {answer, R"({"callId":"c","action":"Accept"})", rejected("unknown call action: Accept")},

      // The readiness commands take nothing and ignore whatever they are sent.
      {"noxa_media_readiness", R"({})", UNKNOWN_READINESS_ANSWER},
      {"noxa_geo_readiness", R"({"payload":[1,2],"payload":3})", UNKNOWN_READINESS_ANSWER},

      // noxa_locate: argument errors are plain strings, like every other command's. A bound
      // payload reaches the broker, which the test's desktop answers with its switch off.
      {locate, R"({})", rejected(invalid("payload", locate, "the key is missing"))},
      {locate, R"({"payload":{}})", switched_off},
      {locate, R"({"payload":{"timeoutMs":null,"maximumAgeMs":null,"highAccuracy":null,"newerThanMs":null}})", switched_off},
      {locate, R"({"payload":{"timeoutMs":0,"maximumAgeMs":18446744073709551615,"highAccuracy":true,"newerThanMs":-5.5}})", switched_off},
      {locate,
       R"({"payload":{"timeoutMs":-1}})",
       rejected(invalid("payload", locate, "field `timeoutMs`: expected an unsigned integer or null, got -1, which is negative"))},
      {locate,
       R"({"payload":{"timeoutMs":1.5}})",
       rejected(invalid("payload", locate, "field `timeoutMs`: expected an unsigned integer or null, got 1.5"))},
      {locate,
       R"({"payload":{"maximumAgeMs":18446744073709551616}})",
       rejected(invalid("payload",
                        locate,
                        "field `maximumAgeMs`: expected an unsigned integer or null, got 1.8446744073709552e+19, "
                        "which is out of range"))},
      {locate,
       R"({"payload":{"highAccuracy":"yes"}})",
       rejected(invalid("payload", locate, "field `highAccuracy`: expected a boolean or null, got a string"))},
      {locate,
       R"({"payload":{"newerThanMs":"5"}})",
       rejected(invalid("payload", locate, "field `newerThanMs`: expected a number or null, got a string"))},
      {locate, R"({"payload":{"timeoutMs":1,"timeoutMs":2}})", rejected(invalid("payload", locate, "duplicate field `timeoutMs`"))},
  };
}

// Sends each case through dispatch_command. The application, the pool and the dependencies are
// shared, so what one call does to the fake desktop is there for the next, while the answers are
// collected afresh for each case.
TEST(ArgumentBinding, EveryCommandBindsItsArgumentsExactly) {
  FakeApplication application(FakeApplication::UiThread::own_thread);
  const auto main = application.add_window("main", "https://noxa.example/inbox");
  // The card's answer binds its arguments only for the card's own page, which calls it.
  const auto card = application.add_window("ring", "noxa-asset://localhost/ring.html");
  // Has to be in place before the loop: it reports the services as off whenever a location request
  // starts, which gives the bound noxa_locate cases their switched_off answer.
  application.fake_location().on_start([](noxa::testing::FakeLocation& location) { location.report_services_off(true); });
  // Declared after the application and therefore destroyed before it. Keep that order, since work
  // given to the pool may refer to the application.
  WorkerPool pool;
  auto dependencies = CommandDependencies::standard();
  // Replaces the standard check with a fixed answer, so that no case depends on what that check
  // would find on the machine running the tests.
  dependencies.is_reachable = [] { return false; };
  for (const auto& each : binding_cases()) {
    // Cut to 160 characters because some cases carry megabytes of text or a hundred thousand
    // brackets, which would bury the failure message.
    SCOPED_TRACE(each.command + " " + each.arguments.substr(0, 160));
    // Made anew so that waiting for one answer counts this case's alone, and declared before the
    // invocation so that it outlives it: the responder keeps a pointer to this collection.
    Answers answers;
    auto invocation = make_invocation(each.command, each.arguments, each.command == "noxa_ring_answer" ? card : main, answers.responder());
    // True is expected for badly formed arguments too: the fault is told through the responder,
    // not by this return value.
    ASSERT_TRUE(dispatch_command(application, invocation, pool, dependencies));
    // Blocks the test's thread until the answer comes, so whatever produces it must run inside the
    // dispatch or on another thread.
    const auto arrived = answers.wait_for(1);
    // The wait gives up after its bound and may return nothing, and front() on an empty vector is
    // undefined, so the count has to stop the test first.
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived.front(), each.expected);
  }
}

// The accepted payloads above are answered alike whatever they bound; these check what they
// bound, field by field, so that a field read under another key or a lost default shows.
template <typename Payload>
struct BoundCase {
  std::string arguments;
  // Written in the cases as a braced list matched by position. Swapping two fields of the same
  // type in a payload would still compile but change what each case means.
  Payload expected;
};

// Binds through ArgumentReader alone, with no window, pool or command involved; `bind` picks the
// reader method under test. Callers name Payload explicitly because it cannot be deduced from a
// braced list of cases.
template <typename Payload, typename Bind>
void expect_bound(const std::vector<BoundCase<Payload>>& cases, Bind bind) {
  for (const auto& each : cases) {
    SCOPED_TRACE(each.arguments);
    const auto parsed = nlohmann::json::parse(each.arguments);
    // Taken from the text, since the parsed value holds just one entry for each key; the reader
    // needs both to refuse a repeated one.
    const auto duplicates = find_duplicate_keys(each.arguments);
    const Result<Payload> bound = bind(ArgumentReader("noxa_test", parsed, duplicates));
    // Leaves only this helper when it fails: the remaining cases of the same table are skipped,
    // but the test goes on to the next payload type.
    ASSERT_TRUE(bound) << bound.error();
    // A mismatch reports just false along with the arguments from the trace, not which field
    // differs.
    EXPECT_TRUE(*bound == each.expected);
  }
}

TEST(ArgumentBinding, AcceptedPayloadsBindEveryFieldUnderItsOwnKey) {
  // The strings in the full case all differ, so two swapped fields show, and " T " must keep its
  // spaces. The cases with only `href` or only `subtitle` catch one being read in place of the
  // other, and an absent `silent` must come out as false.
  expect_bound<NotifyPayload>(
      {
          {R"({"payload":{"id":"n1","title":" T ","body":"B","subtitle":"S","href":"/h","silent":true}})",
           {"n1", " T ", "B", "S", "/h", true}},
          {R"({"payload":{"title":"T","body":""}})", {std::nullopt, "T", "", std::nullopt, std::nullopt, false}},
          {R"({"payload":{"id":null,"title":"T","body":"B","subtitle":null,"href":null,"silent":false,"x":1}})",
           {std::nullopt, "T", "B", std::nullopt, std::nullopt, false}},
          {R"({"payload":{"title":"T","body":"B","href":"/only-href"}})", {std::nullopt, "T", "B", std::nullopt, "/only-href", false}},
          {R"({"payload":{"title":"T","body":"B","subtitle":"only-subtitle"}})",
           {std::nullopt, "T", "B", "only-subtitle", std::nullopt, false}},
      },
      [](const ArgumentReader& reader) { return reader.notify_payload("payload"); });
  // `sound` has three states, so that left out differs from false, and each of the three appears
  // once here. `canAnswer` is a plain flag that falls back to false.
  expect_bound<CallRingPayload>(
      {
          {R"({"payload":{"callId":"c","title":"T","body":"B","subtitle":"S","href":"/h","avatarUrl":"/a",)"
           R"("acceptLabel":"Yes","declineLabel":"No","sound":false,"canAnswer":true}})",
           {"c", "T", "B", "S", "/h", "/a", "Yes", "No", false, true}},
          {R"({"payload":{"callId":"c","title":"T","body":"B"}})",
           {"c", "T", "B", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}},
          {R"({"payload":{"callId":"c","title":"T","body":"B","sound":true,"declineLabel":"No"}})",
           {"c", "T", "B", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "No", true, false}},
      },
      [](const ArgumentReader& reader) { return reader.call_ring_payload("payload"); });
  // Zero must stay a given value and not turn into an absent one. 18446744073709551615 is 2^64 -
  // 1, the largest unsigned 64-bit value, and would lose its last digits if it passed through a
  // double. `newerThanMs` is a floating-point number and may be negative.
  expect_bound<LocatePayload>(
      {
          {R"({"payload":{}})", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
          {R"({"payload":{"timeoutMs":0,"maximumAgeMs":18446744073709551615,"highAccuracy":true,"newerThanMs":-5.5}})",
           {0u, 18446744073709551615u, true, -5.5}},
          {R"({"payload":{"timeoutMs":null,"maximumAgeMs":7,"highAccuracy":false,"newerThanMs":null}})",
           {std::nullopt, 7u, false, std::nullopt}},
      },
      [](const ArgumentReader& reader) { return reader.locate_payload("payload"); });
}

TEST(ArgumentBinding, WithoutTheTextAKeyGivenTwiceCannotBeSeenAndTheLastOneCounts) {
  // A backend that hands over parsed arguments alone loses the second key before the shell
  // sees it; the binding then works on what is left.
  const auto parsed = nlohmann::json::parse(R"({"count":2.5,"count":3})");
  const DuplicateKeys none;
  // The first value, 2.5, would be refused as an integer, so getting 3 shows that the parser had
  // already replaced it with the later one.
  EXPECT_EQ(ArgumentReader("noxa_set_badge", parsed, none).optional_integer("count"), Result<std::optional<std::int64_t>>(3));
  const auto found = find_duplicate_keys(R"({"count":2.5,"count":3})");
  // The same parsed object is refused once the duplicates found in the text come with it, although
  // the 3 it holds would bind.
  EXPECT_FALSE(ArgumentReader("noxa_set_badge", parsed, found).optional_integer("count"));
}

TEST(DuplicateKeys, AreFoundAtTheTopLevelAndOneObjectDeeperOnly) {
  // Traced through: `a` repeats at the top level, `x` inside `payload` and `w` inside `other`, and
  // these are found. `z` repeats inside `y`, two objects down, and `k` inside an object held by an
  // array; both are left out.
  const auto found =
      find_duplicate_keys(R"({"a":1,"a":2,"payload":{"x":1,"y":{"z":1,"z":2},"x":3},"list":[{"k":1,"k":2}],"other":{"w":1,"w":2}})");
  EXPECT_EQ(found.top_level, (std::set<std::string, std::less<>>{"a"}));
  // Exactly two entries also proves that neither `list` nor `y` left one, and the check comes
  // first because at() throws for a key that is not there.
  ASSERT_EQ(found.inside.size(), 2u);
  EXPECT_EQ(found.inside.at("payload"), (std::set<std::string, std::less<>>{"x"}));
  EXPECT_EQ(found.inside.at("other"), (std::set<std::string, std::less<>>{"w"}));
  // Text that does not parse tells nothing.
  EXPECT_TRUE(find_duplicate_keys(R"({"a":1,"a":)").top_level.empty());
  // Depth costs no stack.
  EXPECT_TRUE(find_duplicate_keys(nested_arrays(200000)).top_level.empty());
}

}  // namespace
}  // namespace noxa::commands
