#pragma once

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/embedded_file.hpp"

namespace noxa::host {

// What the host builds the application from (compiled into the program).
struct Manifest {
  std::string product_name;
  std::string version;
  std::string identifier;  // also the application id and the .desktop file's basename
  std::string package_name;
  std::string package_description;
  // The packaged pages, served only through the app-asset scheme.
  std::span<const embedded::File> pages;
  std::span<const embedded::File> icons;
  // Add-on name -> configuration ("deep-link": {"desktop": {"schemes": ["noxa"]}}).
  nlohmann::json add_on_configuration = nlohmann::json::object();
};

}  // namespace noxa::host
