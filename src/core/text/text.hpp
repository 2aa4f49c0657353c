#pragma once

// Text limits for what the desktop shows, and the escaping of texts that go into scripts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace noxa::text {

// Limits in characters (Unicode scalar values): titles, subtitles, button labels and
// avatar addresses are short texts; a notification's body may be longer.
inline constexpr std::size_t SHORT_TEXT_LIMIT = 120;
inline constexpr std::size_t BODY_TEXT_LIMIT = 400;

// Removes leading and trailing Unicode white space, then keeps at most `limit`
// characters: a longer text becomes its first limit - 1 characters and "…", exactly
// `limit` characters. Ill-formed UTF-8 reads as U+FFFD (one per maximal subpart), so the
// answer is always valid UTF-8 and never ends inside a sequence. A limit of 0 leaves no
// room even for the ellipsis and answers the empty text.
std::string clip_text(std::string_view text, std::size_t limit);

// An absent value stays absent; otherwise clip_text, with an empty result counting as absent.
std::optional<std::string> optional_text(std::optional<std::string_view> value, std::size_t limit);

// The text as a JSON string literal (RFC 8259), for embedding in a script: quotation mark
// and reverse solidus take a reverse solidus, U+0008, U+0009, U+000A, U+000C and U+000D
// their short escapes, every other character below U+0020 \u00 and two lower-case hex
// digits; everything else, "/" and non-ASCII included, is written unchanged. Ill-formed
// UTF-8 is written as U+FFFD, so the literal is always valid UTF-8 that any engine reads.
std::string js_string(std::string_view text);

// The longest a page's text runs inside a log line, in characters.
inline constexpr std::size_t LOGGED_TEXT_LIMIT = 120;

// The longest prefix of the text of at most `max_bytes` bytes that ends at a character
// boundary: a multi-byte character, or an ill-formed subpart, is kept whole or left out,
// never split. Nothing else changes.
std::string cut_to_bytes(std::string_view text, std::size_t max_bytes);

// A value quoted inside a message (a log line, a diagnostic, a rejection text): in quotation
// marks, with quotation marks, backslashes and control characters escaped by a backslash and
// ill-formed UTF-8 written as U+FFFD, so that no value can end the quotation or start a line
// of its own. The one escaper for messages.
std::string quoted(std::string_view text);

// A text a page chose, as a log line shows it: its first LOGGED_TEXT_LIMIT characters (the
// last one "…" when it was cut), then `quoted`. White space is kept, since the line shows
// what the page sent, and a page's text can neither end the quotation nor run for a
// megabyte.
std::string quoted_excerpt(std::string_view text);

}  // namespace noxa::text
