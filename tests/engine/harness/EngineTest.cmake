# noxa_engine_test(<name> TEST <script.js...> [PAGE <page.html> | SHELL_PAGE | SHELL_PAGE_FILE <name>]
#                  [PHOTO_SERVER] [ARGS <harness arguments...>])
# One run of the real-engine harness on its own virtual display; the test scripts run in
# their order (shared helpers first). SHELL_PAGE loads the packaged offline page,
# SHELL_PAGE_FILE another packaged page; PHOTO_SERVER starts the harness's local picture
# server with the test certificate. The harness exits 0 only when the test finished and
# every check passed.
function(noxa_engine_test name)
  cmake_parse_arguments(ENGINE "SHELL_PAGE;PHOTO_SERVER" "PAGE;SHELL_PAGE_FILE" "TEST;ARGS" ${ARGN})
  set(arguments --snapshot-dir ${CMAKE_BINARY_DIR}/engine-snapshots)
  foreach(script IN LISTS ENGINE_TEST)
    list(APPEND arguments --test ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  endforeach()
  if(ENGINE_SHELL_PAGE)
    list(APPEND arguments --shell-page)
  elseif(ENGINE_SHELL_PAGE_FILE)
    list(APPEND arguments --shell-page-file ${ENGINE_SHELL_PAGE_FILE})
  elseif(ENGINE_PAGE)
    list(APPEND arguments --page ${CMAKE_CURRENT_SOURCE_DIR}/${ENGINE_PAGE})
  endif()
  if(ENGINE_PHOTO_SERVER)
    # Made by the harness's folder (tests/engine/harness/CMakeLists.txt).
    list(APPEND arguments --photo-server ${CMAKE_BINARY_DIR}/engine-photo-server)
  endif()
  list(APPEND arguments ${ENGINE_ARGS})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/engine-snapshots)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/engine/harness/with-xvfb.sh
                   $<TARGET_FILE:noxa_engine_harness> ${arguments})
  set_tests_properties(${name} PROPERTIES LABELS engine TIMEOUT 120)
endfunction()
