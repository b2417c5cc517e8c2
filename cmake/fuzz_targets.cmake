# libFuzzer targets, built with clang when it is there (the project itself builds with g++) and
# run by CTest for a short, bounded time from a small seed corpus.
find_program(QELVAN_CLANGXX clang++)
if(NOT QELVAN_CLANGXX)
  message(STATUS "clang++ not found: fuzz targets are not built")
  return()
endif()

# qelvan_fuzz_target(NAME SOURCES... ) links the given launcher sources with the fuzzer.
function(qelvan_fuzz_target name)
  set(output ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(sources ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
  foreach(source ${ARGN})
    list(APPEND sources ${CMAKE_SOURCE_DIR}/${source})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${QELVAN_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined
            -I${CMAKE_BINARY_DIR}/layers/base -I${CMAKE_BINARY_DIR}/layers/platform
            -I${CMAKE_BINARY_DIR}/layers/host
            ${PLIST_CFLAGS} ${sources} ${PLIST_LDFLAGS} -o ${output}
    DEPENDS ${sources}
    COMMENT "clang libFuzzer: ${name}")
  add_custom_target(${name} ALL DEPENDS ${output})
  # New inputs go to the first corpus directory, which is the build's own; the seeds stay.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/${name}_found)
  add_test(NAME Fuzz.${name}
    COMMAND ${output} -max_total_time=15 -timeout=5 -rss_limit_mb=1024
            ${CMAKE_BINARY_DIR}/fuzz/${name}_found ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}_corpus)
  set_tests_properties(Fuzz.${name} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

qelvan_fuzz_target(info_dictionary_fuzz
  launcher/platform/linux/info_dictionary.cpp launcher/platform/linux/binary_plist_keys.cpp
  launcher/base/launcher_error.cpp launcher/base/error.cpp)

qelvan_fuzz_target(file_dialog_request_fuzz
  launcher/host/file_dialog_request.cpp launcher/platform/utf8_text.cpp launcher/base/error.cpp)
