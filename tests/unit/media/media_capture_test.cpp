/*
 * Drives the policy that decides whether a page may use the microphone, camera or screen. The
 * page's address is reduced to its origin; a foreign origin is refused, and for the product's host
 * the remembered answers lead to allow, deny or a question. The decision's answered callback
 * records the reply, which later decisions read back, and later runs too when there is a file.
 * Refusals are logged, so several tests capture the log around their calls.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_capture.hpp"
#include "support/fake_host.hpp"
#include "support/logged_by.hpp"
#include "support/temporary_directory.hpp"

namespace noxa::media {
namespace {

using Verdict = host::MediaCaptureDecision::Verdict;
using testing::logged_by;
using testing::TemporaryDirectory;

// The three flags are, in order, microphone, camera and screen.
constexpr host::MediaKinds MICROPHONE{true, false, false};
constexpr host::MediaKinds CAMERA{false, true, false};
constexpr host::MediaKinds CALL{true, true, false};
constexpr host::MediaKinds SCREEN{false, false, true};
constexpr host::MediaKinds EVERYTHING{true, true, true};

const std::string PRODUCT_PAGE = "https://noxa.example/calls/7";
const std::string PRODUCT_ORIGIN = "https://noxa.example";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// One denied kind settles the request even if another is unanswered: with only the camera denied,
// a call for both gives deny, not ask. Otherwise any unanswered kind gives ask, and the question
// names just those kinds, so a remembered microphone leaves only the camera in the text.
TEST(MediaCapturePolicy, DecidesByOriginAndRememberedAnswers) {
  struct Case {
    std::string name;
    std::string address;
    std::vector<std::pair<DeviceKind, bool>> remembered;
    host::MediaKinds kinds;
    Verdict expected;
    std::string question;
  };
  const std::vector<Case> cases = {
      {"microphone and camera, never asked", PRODUCT_PAGE, {}, CALL, Verdict::ask, "Allow NOXA to use your microphone and camera?"},
      {"microphone alone", PRODUCT_PAGE, {}, MICROPHONE, Verdict::ask, "Allow NOXA to use your microphone?"},
      {"screen alone", PRODUCT_PAGE, {}, SCREEN, Verdict::ask, "Allow NOXA to use your screen?"},
      {"all three", PRODUCT_PAGE, {}, EVERYTHING, Verdict::ask, "Allow NOXA to use your microphone, camera and screen?"},
      {"asks only for the kind not yet answered",
       PRODUCT_PAGE,
       {{DeviceKind::microphone, true}},
       CALL,
       Verdict::ask,
       "Allow NOXA to use your camera?"},
      {"every kind allowed", PRODUCT_PAGE, {{DeviceKind::microphone, true}, {DeviceKind::camera, true}}, CALL, Verdict::allow, ""},
      {"one kind denied denies the request", PRODUCT_PAGE, {{DeviceKind::camera, false}}, CALL, Verdict::deny, ""},
      {"a denied kind not asked for does not matter",
       PRODUCT_PAGE,
       {{DeviceKind::camera, false}, {DeviceKind::microphone, true}},
       MICROPHONE,
       Verdict::allow,
       ""},
      {"a foreign origin", "https://embed.example/room", {}, CALL, Verdict::deny, ""},
      {"the product host on another port is an origin of its own",
       "https://noxa.example:8443/calls",
       {{DeviceKind::microphone, true}, {DeviceKind::camera, true}},
       CALL,
       Verdict::ask,
       "Allow NOXA to use your microphone and camera?"},
      {"the product host over http", "http://noxa.example/calls", {}, CALL, Verdict::deny, ""},
      {"the local shell page", "noxa-asset://localhost/offline.html", {}, CALL, Verdict::deny, ""},
      {"no document yet", "", {}, CALL, Verdict::deny, ""},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto answers = std::make_shared<RememberedAnswers>("");
    // Answers are stored under the product origin whatever address the case uses. That is why the
    // row with port 8443 still asks although both kinds are allowed: answers do not carry over
    // between origins.
    for (const auto& [kind, allowed] : each.remembered) ASSERT_TRUE(answers->remember(PRODUCT_ORIGIN, kind, allowed));
    MediaCapturePolicy policy(answers);
    host::MediaCaptureDecision decision;
    (void)logged_by([&] { decision = policy.decide({each.address, each.kinds}); });
    EXPECT_EQ(decision.verdict, each.expected);
    EXPECT_EQ(decision.question, each.question);
    // The callback is present just when the verdict is ask, so a caller must check before calling
    // it.
    EXPECT_EQ(static_cast<bool>(decision.answered), each.expected == Verdict::ask);
  }
}

TEST(MediaCapturePolicy, ARefusalIsLoggedAtMostOnceASecond) {
  MediaCapturePolicy policy(std::make_shared<RememberedAnswers>(""));
  const std::string log = logged_by([&] {
    for (int attempt = 0; attempt < 50; ++attempt) (void)policy.decide({"https://embed.example/room", CALL});
  });
  // Fifty refusals in a tight loop are expected to fall within one second and so give one line. It
  // names the origin alone, without the path /room.
  EXPECT_EQ(
      log,
      "[noxa-desktop] media capture refused for https://embed.example: only the product page may use the microphone, camera or screen\n");
}

TEST(MediaCapturePolicy, AnAnswerIsRememberedPerKindAcrossRuns) {
  TemporaryDirectory folder;
  const auto file = folder.path() / ANSWERS_FILE_NAME;
  {
    MediaCapturePolicy policy(std::make_shared<RememberedAnswers>(file));
    auto first = policy.decide({PRODUCT_PAGE, MICROPHONE});
    ASSERT_EQ(first.verdict, Verdict::ask);
    first.answered(true);
    EXPECT_EQ(policy.decide({PRODUCT_PAGE, MICROPHONE}).verdict, Verdict::allow);
    auto second = policy.decide({PRODUCT_PAGE, CAMERA});
    ASSERT_EQ(second.verdict, Verdict::ask) << "allowing the microphone says nothing of the camera";
    second.answered(false);
  }
  // Compared as a whole, so indentation, key order and the final newline all count. The camera
  // comes first although it was answered second.
  EXPECT_EQ(read_file(file), R"({
  "version": 1,
  "origins": {
    "https://noxa.example": {
      "camera": "deny",
      "microphone": "allow"
    }
  }
}
)");
  MediaCapturePolicy next_run(std::make_shared<RememberedAnswers>(file));
  EXPECT_EQ(next_run.decide({PRODUCT_PAGE, MICROPHONE}).verdict, Verdict::allow);
  // The call needs both kinds, so the camera denied in the earlier run outweighs the allowed
  // microphone.
  EXPECT_EQ(next_run.decide({PRODUCT_PAGE, CALL}).verdict, Verdict::deny);
  // Saving must leave no file with this suffix beside the answers.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST(MediaCapturePolicy, AnUnreadableFileCountsAsNoAnswersAndIsReplaced) {
  // The inputs fail at different depths: broken syntax, an array in place of the object, origins
  // that is not an object, and an answer that is neither "allow" nor "deny".
  for (const std::string bytes :
       {"{not json", "[]", R"({"origins": 7})", R"({"origins": {"https://noxa.example": {"microphone": "yes"}}})"}) {
    SCOPED_TRACE(bytes);
    TemporaryDirectory folder;
    const auto file = folder.path() / ANSWERS_FILE_NAME;
    std::ofstream(file, std::ios::binary) << bytes;
    std::shared_ptr<RememberedAnswers> answers;
    const std::string log = logged_by([&] { answers = std::make_shared<RememberedAnswers>(file); });
    MediaCapturePolicy policy(answers);
    auto decision = policy.decide({PRODUCT_PAGE, MICROPHONE});
    ASSERT_EQ(decision.verdict, Verdict::ask);
    decision.answered(true);
    EXPECT_NE(read_file(file).find(R"("microphone": "allow")"), std::string::npos);
    // The input with "yes" is well-formed JSON holding an unknown answer, so no log line is
    // demanded for it.
    if (bytes.find("yes") == std::string::npos) EXPECT_NE(log.find("could not be read"), std::string::npos) << log;
  }
}

TEST(MediaCapturePolicy, TheHandlerKeepsAnswersInTheApplicationsStateFolder) {
  TemporaryDirectory folder;
  testing::FakeApplication application;
  application.set_state_directory(folder.path());
  auto handler = make_media_capture_handler(application);
  handler({PRODUCT_PAGE, CALL}).answered(true);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / ANSWERS_FILE_NAME));

  testing::FakeApplication without_state;
  host::MediaCaptureHandler for_this_run;
  const std::string log = logged_by([&] { for_this_run = make_media_capture_handler(without_state); });
  EXPECT_EQ(log, "[noxa-desktop] media answers are kept for this run only: the test host keeps nothing between runs\n");
  for_this_run({PRODUCT_PAGE, CALL}).answered(true);
  // With no state folder the answer is not written anywhere, yet the same handler must still find
  // it on the next request.
  EXPECT_EQ(for_this_run({PRODUCT_PAGE, CALL}).verdict, Verdict::allow);
}

}  // namespace
}  // namespace noxa::media
