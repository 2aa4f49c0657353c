/*
 * Pins the exact text of the init script: one prelude line that assigns the configuration object,
 * then the embedded bridge script unchanged. The first test checks how the two parts join, the
 * second varies only the version to check its escaping, and the last compares the embedded script
 * with the source file it was built from.
 */
#include "core/bridge/bridge_script.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using noxa::bridge::bridge_script;
using noxa::bridge::build_bridge_init_script;

TEST(BridgeInitScript, PreludeIsOneCompactLineWithKeysInOrderThenTheScript) {
  const std::string script = build_bridge_init_script("0.2.0");
  const std::string prelude =
      "window.__NOXA_DESKTOP_CONFIG__ = "
      R"({"appVersion":"0.2.0","geolocation":"shell","platform":"linux"};)"
      "\n";
  // Must hold before the cuts below: substr throws std::out_of_range when its start lies past the
  // end of the text.
  ASSERT_GE(script.size(), prelude.size());
  EXPECT_EQ(script.substr(0, prelude.size()), prelude);
  EXPECT_EQ(script.substr(prelude.size()), bridge_script());
}

struct VersionCase {
  const char* version;
  const char* written;
};

// The version is embedded as a JSON string, so no version text can end the literal and
// become script of its own.
TEST(BridgeInitScript, VersionTextIsAlwaysAJsonStringLiteral) {
  // The last case holds a byte that cannot occur in UTF-8; it is expected as U+FFFD, whose bytes
  // are EF BF BD.
  const VersionCase cases[] = {
      {"", R"("")"},
      {R"(1.0"; alert(1); ")", R"("1.0\"; alert(1); \"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\x01", R"("line\nbreak\u0001")"},
      {"1.0\xff", "\"1.0\xEF\xBF\xBD\""},
  };
  for (const auto& test_case : cases) {
    const std::string script = build_bridge_init_script(test_case.version);
    const std::string expected = std::string("window.__NOXA_DESKTOP_CONFIG__ = {\"appVersion\":") + test_case.written +
                                 ",\"geolocation\":\"shell\",\"platform\":\"linux\"};\n";
    EXPECT_EQ(script.substr(0, expected.size()), expected) << "version " << test_case.version;
  }
}

TEST(BridgeScript, IsTheWholeEmbeddedSource) {
  std::ifstream source(NOXA_BRIDGE_SCRIPT_SOURCE, std::ios::binary);
  ASSERT_TRUE(source) << "cannot read " << NOXA_BRIDGE_SCRIPT_SOURCE;
  const std::string expected{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(expected.empty());
  // Compared whole, so that a cut, a doubled chunk or a changed byte anywhere shows.
  EXPECT_EQ(bridge_script().size(), expected.size());
  // Compared as a bool so that a mismatch does not print both scripts.
  EXPECT_TRUE(bridge_script() == expected) << "the embedded script differs from bridge.js";
}

}  // namespace
