#pragma once

#include <span>
#include <string_view>

namespace noxa::embedded {

// One file carried inside the program (see cmake/EmbedFiles.cmake). The bytes are
// followed by a NUL that is not counted, so a text file can also be read as a C string.
struct File {
  std::string_view path;  // with a leading "/", relative to the embedded folder
  std::span<const unsigned char> bytes;

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

}  // namespace noxa::embedded
