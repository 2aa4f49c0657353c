# One switch for the sanitizer builds, used with the same test command:
#   -DNOXA_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DNOXA_SANITIZE=thread    ThreadSanitizer
if(NOXA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOXA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT NOXA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NOXA_SANITIZE must be empty, 'address' or 'thread' (got '${NOXA_SANITIZE}')")
endif()
