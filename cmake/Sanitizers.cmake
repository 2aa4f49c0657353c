# One switch for the sanitizer builds, used with the same test command:
#   -DNOXA_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DNOXA_SANITIZE=thread    ThreadSanitizer
# The sanitizer builds run the unit tests only: -O1 (what the sanitizers' own documentation
# suggests) and line tables for their reports (-g1) build them in a good deal less time than
# -O2 with full debug information. The last -O and -g on the command line win.
if(NOT NOXA_SANITIZE STREQUAL "")
  add_compile_options(-O1 -g1)
endif()
if(NOXA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOXA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT NOXA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NOXA_SANITIZE must be empty, 'address' or 'thread' (got '${NOXA_SANITIZE}')")
endif()
