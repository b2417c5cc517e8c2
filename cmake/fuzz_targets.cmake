# libFuzzer targets, built with clang when it is there (the project itself builds with g++) and
# run by CTest for a short, bounded time from a small seed corpus.
find_program(QELVAN_CLANGXX clang++)
find_program(QELVAN_CLANG clang)
if(NOT QELVAN_CLANGXX OR NOT QELVAN_CLANG)
  message(STATUS "clang and clang++ not found: fuzz targets are not built")
  return()
endif()

set(QELVAN_FUZZ_SANITIZERS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# qelvan_fuzz_target(NAME SOURCES... ) links the given sources with the fuzzer: the launcher's
# C++ with the harness, and C (the Windows-side adapters' portable parts) compiled as C first,
# each with the same sanitizers.
function(qelvan_fuzz_target name)
  set(output ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(sources ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
  set(objects)
  set(c_sources)
  foreach(source ${ARGN})
    if(source MATCHES "\\.c$")
      get_filename_component(stem ${source} NAME_WE)
      set(object ${CMAKE_BINARY_DIR}/fuzz/${name}.${stem}.o)
      add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
        COMMAND ${QELVAN_CACHED} ${QELVAN_CLANG} -std=c11 -g -O1 -fsanitize=fuzzer-no-link,address,undefined
                -fno-sanitize-recover=undefined -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
        DEPENDS ${CMAKE_SOURCE_DIR}/${source}
        COMMENT "clang for libFuzzer: ${source}")
      list(APPEND objects ${object})
      list(APPEND c_sources ${CMAKE_SOURCE_DIR}/${source})
    else()
      list(APPEND sources ${CMAKE_SOURCE_DIR}/${source})
    endif()
  endforeach()
  set(include_options)
  foreach(c_source ${c_sources})
    get_filename_component(c_directory ${c_source} DIRECTORY)
    list(APPEND include_options -I${c_directory})
  endforeach()
  list(REMOVE_DUPLICATES include_options)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${QELVAN_COMPILE_THEN_LINK} ${QELVAN_CLANGXX} -std=c++20 -g -O1 ${QELVAN_FUZZ_SANITIZERS}
            -I${CMAKE_BINARY_DIR}/layers/base -I${CMAKE_BINARY_DIR}/layers/platform
            -I${CMAKE_BINARY_DIR}/layers/host ${include_options}
            ${PLIST_CFLAGS} ${sources} ${objects} ${PLIST_LDFLAGS} -o ${output}
    DEPENDS ${sources} ${objects}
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

# The adapters' response decoder: C, as the adapters are built from it.
qelvan_fuzz_target(dialog_response_fuzz windows/file-dialog-bridge/dialog_protocol.c)
