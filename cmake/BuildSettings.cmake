# Compiled-in settings. The defaults are placeholders on reserved names; a release
# build passes its own values with -D. The bench builds with these placeholders.
set(NOXA_PRODUCT_HOST "noxa.example" CACHE STRING "Host of the product origin (lower case, no trailing dot)")
set(NOXA_EMBED_HOSTS "checkout.pay.example;api.pay.example;embed.video.example;player.video.example"
    CACHE STRING "The four hosts that may load in the main window over https (payment checkout, payment API, privacy-enhanced video embed, video player)")
set(NOXA_APP_IDENTIFIER "example.noxa.desktop" CACHE STRING "Application identifier: the product's domain reversed, then .desktop")
set(NOXA_ASSET_SCHEME "noxa-asset" CACHE STRING "Name of the app-asset URI scheme that serves the packaged pages")
set(NOXA_OFFLINE_TAGLINE "The Koven experience, on your desktop." CACHE STRING "Tagline of the offline page")
set(NOXA_OFFLINE_BRAND_LINE "MADE BY THE NOXA TEAM" CACHE STRING "Brand line of the offline page's footer")
set(NOXA_OFFLINE_RIGHTS "© NOXA Example. All rights reserved." CACHE STRING "Rights notice of the offline page's footer")

# The deep-link scheme is part of the product's contract with the desktop, not a setting; it
# is written here once because the desktop entry (packaging/) needs it as well as the code.
set(NOXA_DEEP_LINK_SCHEME "noxa")

list(LENGTH NOXA_EMBED_HOSTS _noxa_embed_count)
if(NOT _noxa_embed_count EQUAL 4)
  message(FATAL_ERROR "NOXA_EMBED_HOSTS must hold exactly four hosts")
endif()
list(GET NOXA_EMBED_HOSTS 0 NOXA_EMBED_HOST_1)
list(GET NOXA_EMBED_HOSTS 1 NOXA_EMBED_HOST_2)
list(GET NOXA_EMBED_HOSTS 2 NOXA_EMBED_HOST_3)
list(GET NOXA_EMBED_HOSTS 3 NOXA_EMBED_HOST_4)
set(NOXA_APP_VERSION "${PROJECT_VERSION}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/noxa/build_settings.hpp @ONLY)
add_library(noxa_build_settings INTERFACE)
target_include_directories(noxa_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
