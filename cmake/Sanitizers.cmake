# One switch for the sanitizer builds, used with the same test command:
#   -DNOXA_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DNOXA_SANITIZE=thread    ThreadSanitizer
# The sanitizer builds run the unit tests only, so they are built for a short build rather
# than for speed: line tables for the sanitizers' reports (-g1) instead of full debug
# information, and each target's sources compiled together (a unity build), so that the
# JSON library's templates are compiled once per target rather than once per file. Address
# and undefined-behaviour checks run fast enough unoptimised (-O0); ThreadSanitizer's
# checks on every memory access are too slow there for the deepest JSON parses, so it keeps
# -O1. The last -O and -g on the command line win.
if(NOXA_SANITIZE STREQUAL "address")
  add_compile_options(-O0 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOXA_SANITIZE STREQUAL "thread")
  add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT NOXA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NOXA_SANITIZE must be empty, 'address' or 'thread' (got '${NOXA_SANITIZE}')")
endif()
if(NOT NOXA_SANITIZE STREQUAL "")
  set(CMAKE_UNITY_BUILD ON)
endif()
