# noxa_embed_files(<target> NAMESPACE <ns> BASE_DIR <dir> FILES <relative paths...>)
# Turns files into a generated C++ source that defines
#   std::span<const noxa::embedded::File> <ns>::files();
# with each file's path (relative to BASE_DIR, with a leading "/") and bytes.
# The files are read at build time, so the program carries them and reads nothing from disk.
function(noxa_embed_files target)
  cmake_parse_arguments(EMBED "" "NAMESPACE;BASE_DIR" "FILES" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  set(absolute_files)
  foreach(file IN LISTS EMBED_FILES)
    list(APPEND absolute_files ${EMBED_BASE_DIR}/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DNAMESPACE=${EMBED_NAMESPACE}
            -DBASE_DIR=${EMBED_BASE_DIR} "-DFILES=${EMBED_FILES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files_script.cmake
    DEPENDS ${absolute_files} ${CMAKE_SOURCE_DIR}/cmake/embed_files_script.cmake
    COMMENT "Embedding ${target} files"
    VERBATIM)
  add_library(${target} STATIC ${output})
  target_link_libraries(${target} PUBLIC noxa_support)
endfunction()
