// Writes the page scripts the shell would evaluate for a corpus of awkward and random
// arguments, one case a line, for page_scripts_in_node.js to run in a real JavaScript
// engine. Every field is hexadecimal UTF-8 bytes, so nothing between this program and the
// engine escapes or unescapes anything:
//   navigate <script> <href>
//   theme    <script> <scheme>
//   call     <script> <call id> <action>
//   wake     <script>
// The arguments are written as given, ill-formed UTF-8 included; the checker decodes them
// with the engine's own UTF-8 decoder to learn what the page should receive.

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/page_scripts.hpp"
#include "support/utf8.hpp"

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    out.push_back(digits[value >> 4]);
    out.push_back(digits[value & 0x0F]);
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t scalar) {
  noxa::utf8::append(out, static_cast<char32_t>(scalar));
}

std::vector<std::string> fixed_corpus() {
  std::vector<std::string> corpus = {
      "",
      "https://noxa.example/tickets/42?tab=open#top",
      "\"",
      "\\",
      "\\\"",
      "\"); throw new Error('escaped'); (\"",
      "\\u0041 is not A",
      "</script><script>throw 1</script>",
      "<!-- -->",
      "`${window}`",
      "'single'",
      "\u2028",
      "\u2029",
      "a\u2028b\u2029c",
      "caf\u00e9 \u20ac \U0001F600 \U0001F468\u200D\U0001F469\u200D\U0001F467",
      "\ufeff\u200b",
      "\u0085\u00a0\u009f",
      std::string("\0", 1),
      std::string("tail\0", 5),
      "\x7f",
      // Ill-formed UTF-8: lone continuation, truncated sequences, overlong forms, an
      // encoded surrogate, a value above U+10FFFF, invalid leads.
      "\x80",
      "a\xe2\x82",
      "\xf0\x9f\x98",
      "\xc0\xaf",
      "\xe0\x80\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xfe\xff",
      "\xe2\x82\"",
      "\xc3\\",
  };
  for (std::uint32_t control = 0; control < 0x20; ++control) {
    corpus.push_back(std::string(1, static_cast<char>(control)));
    corpus.push_back("x" + std::string(1, static_cast<char>(control)) + "y");
  }
  return corpus;
}

// Random strings drawn from the characters most likely to break a string literal, mixed
// with ordinary and astral characters and raw ill-formed bytes.
std::string random_text(std::mt19937& generator) {
  std::uniform_int_distribution<int> length_of(0, 24);
  std::uniform_int_distribution<int> kind_of(0, 9);
  const int length = length_of(generator);
  std::string out;
  for (int index = 0; index < length; ++index) {
    switch (kind_of(generator)) {
      case 0:
        out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x00, 0x1F)(generator)));
        break;
      case 1:
        out.push_back("\"\\'`/<>$"[std::uniform_int_distribution<int>(0, 7)(generator)]);
        break;
      case 2:
        append_utf8(out, std::uniform_int_distribution<int>(0, 1)(generator) ? 0x2028 : 0x2029);
        break;
      case 3:
        append_utf8(out, static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0x7F, 0x9F)(generator)));
        break;
      case 4: {
        std::uint32_t scalar;
        do {
          scalar = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0xA0, 0xFFFF)(generator));
        } while (scalar >= 0xD800 && scalar <= 0xDFFF);
        append_utf8(out, scalar);
        break;
      }
      case 5:
        append_utf8(out, static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0x10000, 0x10FFFF)(generator)));
        break;
      case 6:
        out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(generator)));
        break;
      default:
        out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(generator)));
        break;
    }
  }
  return out;
}

}  // namespace

int main() {
  std::vector<std::string> corpus = fixed_corpus();
  std::mt19937 generator(20261214);
  for (int index = 0; index < 3000; ++index) corpus.push_back(random_text(generator));

  std::string out;
  for (std::size_t index = 0; index < corpus.size(); ++index) {
    const std::string& text = corpus[index];
    const std::string& partner = corpus[(index * 7 + 3) % corpus.size()];
    out += "navigate\t" + hex(noxa::text::navigate_script(text)) + "\t" + hex(text) + "\n";
    out += "theme\t" + hex(noxa::text::theme_script(text)) + "\t" + hex(text) + "\n";
    out += "call\t" + hex(noxa::text::call_action_script(text, partner)) + "\t" + hex(text) + "\t" + hex(partner) + "\n";
  }
  out += "wake\t" + hex(noxa::text::WAKE_SCRIPT) + "\n";
  std::cout << out;
  return std::cout.good() ? 0 : 1;
}
