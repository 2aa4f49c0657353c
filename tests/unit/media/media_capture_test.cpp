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

constexpr host::MediaKinds microphone{true, false, false};
constexpr host::MediaKinds camera{false, true, false};
constexpr host::MediaKinds call{true, true, false};
constexpr host::MediaKinds screen{false, false, true};
constexpr host::MediaKinds everything{true, true, true};

const std::string product_page = "https://noxa.example/calls/7";
const std::string product_origin = "https://noxa.example";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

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
      {"microphone and camera, never asked", product_page, {}, call, Verdict::ask, "Allow NOXA to use your microphone and camera?"},
      {"microphone alone", product_page, {}, microphone, Verdict::ask, "Allow NOXA to use your microphone?"},
      {"screen alone", product_page, {}, screen, Verdict::ask, "Allow NOXA to use your screen?"},
      {"all three", product_page, {}, everything, Verdict::ask, "Allow NOXA to use your microphone, camera and screen?"},
      {"asks only for the kind not yet answered", product_page, {{DeviceKind::microphone, true}}, call, Verdict::ask,
       "Allow NOXA to use your camera?"},
      {"every kind allowed", product_page, {{DeviceKind::microphone, true}, {DeviceKind::camera, true}}, call, Verdict::allow, ""},
      {"one kind denied denies the request", product_page, {{DeviceKind::camera, false}}, call, Verdict::deny, ""},
      {"a denied kind not asked for does not matter", product_page, {{DeviceKind::camera, false}, {DeviceKind::microphone, true}},
       microphone, Verdict::allow, ""},
      {"a foreign origin", "https://embed.example/room", {}, call, Verdict::deny, ""},
      {"the product host on another port is an origin of its own", "https://noxa.example:8443/calls",
       {{DeviceKind::microphone, true}, {DeviceKind::camera, true}}, call, Verdict::ask, "Allow NOXA to use your microphone and camera?"},
      {"the product host over http", "http://noxa.example/calls", {}, call, Verdict::deny, ""},
      {"the local shell page", "noxa-asset://localhost/offline.html", {}, call, Verdict::deny, ""},
      {"no document yet", "", {}, call, Verdict::deny, ""},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto answers = std::make_shared<RememberedAnswers>("");
    for (const auto& [kind, allowed] : each.remembered) ASSERT_TRUE(answers->remember(product_origin, kind, allowed));
    MediaCapturePolicy policy(answers);
    host::MediaCaptureDecision decision;
    (void)logged_by([&] { decision = policy.decide({each.address, each.kinds}); });
    EXPECT_EQ(decision.verdict, each.expected);
    EXPECT_EQ(decision.question, each.question);
    EXPECT_EQ(static_cast<bool>(decision.answered), each.expected == Verdict::ask);
  }
}

TEST(MediaCapturePolicy, ARefusalIsLoggedAtMostOnceASecond) {
  MediaCapturePolicy policy(std::make_shared<RememberedAnswers>(""));
  const std::string log = logged_by([&] {
    for (int attempt = 0; attempt < 50; ++attempt) (void)policy.decide({"https://embed.example/room", call});
  });
  EXPECT_EQ(log, "[noxa-desktop] media capture refused for https://embed.example: only the product page may use the microphone, camera or screen\n");
}

TEST(MediaCapturePolicy, AnAnswerIsRememberedPerKindAcrossRuns) {
  TemporaryDirectory folder;
  const auto file = folder.path() / answers_file_name;
  {
    MediaCapturePolicy policy(std::make_shared<RememberedAnswers>(file));
    auto first = policy.decide({product_page, microphone});
    ASSERT_EQ(first.verdict, Verdict::ask);
    first.answered(true);
    EXPECT_EQ(policy.decide({product_page, microphone}).verdict, Verdict::allow);
    auto second = policy.decide({product_page, camera});
    ASSERT_EQ(second.verdict, Verdict::ask) << "allowing the microphone says nothing of the camera";
    second.answered(false);
  }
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
  EXPECT_EQ(next_run.decide({product_page, microphone}).verdict, Verdict::allow);
  EXPECT_EQ(next_run.decide({product_page, call}).verdict, Verdict::deny);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST(MediaCapturePolicy, AnUnreadableFileCountsAsNoAnswersAndIsReplaced) {
  for (const std::string bytes : {"{not json", "[]", R"({"origins": 7})", R"({"origins": {"https://noxa.example": {"microphone": "yes"}}})"}) {
    SCOPED_TRACE(bytes);
    TemporaryDirectory folder;
    const auto file = folder.path() / answers_file_name;
    std::ofstream(file, std::ios::binary) << bytes;
    std::shared_ptr<RememberedAnswers> answers;
    const std::string log = logged_by([&] { answers = std::make_shared<RememberedAnswers>(file); });
    MediaCapturePolicy policy(answers);
    auto decision = policy.decide({product_page, microphone});
    ASSERT_EQ(decision.verdict, Verdict::ask);
    decision.answered(true);
    EXPECT_NE(read_file(file).find(R"("microphone": "allow")"), std::string::npos);
    if (bytes.find("yes") == std::string::npos) EXPECT_NE(log.find("could not be read"), std::string::npos) << log;
  }
}

TEST(MediaCapturePolicy, TheHandlerKeepsAnswersInTheApplicationsStateFolder) {
  TemporaryDirectory folder;
  testing::FakeApplication application;
  application.set_state_directory(folder.path());
  auto handler = make_media_capture_handler(application);
  handler({product_page, call}).answered(true);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / answers_file_name));

  testing::FakeApplication without_state;
  host::MediaCaptureHandler for_this_run;
  const std::string log = logged_by([&] { for_this_run = make_media_capture_handler(without_state); });
  EXPECT_EQ(log, "[noxa-desktop] media answers are kept for this run only: the test host keeps nothing between runs\n");
  for_this_run({product_page, call}).answered(true);
  EXPECT_EQ(for_this_run({product_page, call}).verdict, Verdict::allow);
}

}  // namespace
}  // namespace noxa::media
