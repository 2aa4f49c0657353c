// Prints the media and the location readiness of wherever this program was started from,
// one JSON answer a line. With the argument "twice" it answers the media probe, waits for a
// line on standard input, and answers it again, so a test can edit Info.plist in between.
#include <iostream>
#include <string>
#include <string_view>

#include "core/readiness/readiness.hpp"

int main(int argc, char** argv) {
  using namespace noxa::readiness;
  if (argc > 1 && std::string_view(argv[1]) == "twice") {
    std::cout << media_readiness().to_json().dump() << std::endl;
    std::string line;
    std::getline(std::cin, line);
    std::cout << media_readiness().to_json().dump() << std::endl;
    return 0;
  }
  std::cout << media_readiness().to_json().dump() << '\n' << geo_readiness().to_json().dump() << '\n';
  std::cout << geo_readiness().diagnostic() << '\n';
  return 0;
}
