# Our Windows-side modules (DESIGN.md: windows/), built with mingw-w64, and what ships them.
# Included at the end of the top-level CMakeLists.txt: it uses MINGW_BUILD and the engine
# constants, and hooks the test executables.
#
# The URL wrapper: build/windows/url-wrapper/wininet.dll, and the bundle's URLCompatibility
# directory (manifest, wrapper, marked copy of the engine's module) in build/URLCompatibility,
# which scripts/make-bundle ships.

set(QELVAN_ENGINE_WININET /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/wininet.dll
    CACHE FILEPATH "The engine's wininet.dll that the WinInet wrapper forwards to and is shipped for")
if(NOT QELVAN_WININET_SHA256)
  message(FATAL_ERROR "QELVAN_WININET_SHA256 (cmake/engine_constants.cmake) names no engine module")
endif()
find_program(MINGW_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)

set(URL_WRAPPER_SOURCE ${CMAKE_SOURCE_DIR}/windows/url-wrapper)
set(URL_WRAPPER_BUILD ${CMAKE_BINARY_DIR}/windows/url-wrapper)
set(URL_COMPATIBILITY_DIR ${CMAKE_BINARY_DIR}/URLCompatibility)
# The entry points the wrapper answers itself; every other export is forwarded.
set(URL_WRAPPER_ANSWERED
    InternetOpenUrlW InternetOpenUrlA HttpOpenRequestW HttpOpenRequestA
    InternetConnectW InternetConnectA)

# The forwarding table is made on the build machine from the engine's module.
add_executable(qelvan_forwarding_table ${URL_WRAPPER_SOURCE}/forwarding_table.c)
set(answer_options)
foreach(name ${URL_WRAPPER_ANSWERED})
  list(APPEND answer_options --answer ${name})
endforeach()
add_custom_command(OUTPUT ${URL_WRAPPER_BUILD}/wininet.def
  COMMAND ${CMAKE_COMMAND} -E make_directory ${URL_WRAPPER_BUILD}
  COMMAND qelvan_forwarding_table ${QELVAN_ENGINE_WININET} qelvanstudio_wininet
          ${URL_WRAPPER_BUILD}/wininet.def ${answer_options} --add QelvanWrapperProbe
  DEPENDS qelvan_forwarding_table ${QELVAN_ENGINE_WININET}
  COMMENT "forwarding table of the WinInet wrapper")

# Wine's own functions, imported from qelvanstudio_wininet.dll under other names.
add_custom_command(OUTPUT ${URL_WRAPPER_BUILD}/libwine_imports.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${URL_WRAPPER_BUILD}
  COMMAND ${MINGW_DLLTOOL} -d ${URL_WRAPPER_SOURCE}/wine_imports.def
          -l ${URL_WRAPPER_BUILD}/libwine_imports.a
  DEPENDS ${URL_WRAPPER_SOURCE}/wine_imports.def
  COMMENT "mingw-w64: import library of Wine's WinInet")

# No time stamp and no symbols, so the same sources give the same wrapper (and digest).
add_custom_command(OUTPUT ${URL_WRAPPER_BUILD}/wininet.dll
  COMMAND ${MINGW_BUILD} -O2 -Wall -Wextra -shared -s -Wl,--no-insert-timestamp
          -o ${URL_WRAPPER_BUILD}/wininet.dll
          ${URL_WRAPPER_SOURCE}/wrapper.c ${URL_WRAPPER_SOURCE}/url_encoding.c
          ${URL_WRAPPER_BUILD}/wininet.def ${URL_WRAPPER_BUILD}/libwine_imports.a
  DEPENDS ${URL_WRAPPER_SOURCE}/wrapper.c ${URL_WRAPPER_SOURCE}/url_encoding.c
          ${URL_WRAPPER_SOURCE}/url_encoding.h ${URL_WRAPPER_BUILD}/wininet.def
          ${URL_WRAPPER_BUILD}/libwine_imports.a
  COMMENT "mingw-w64: WinInet wrapper")

set(URL_COMPATIBILITY_FILES
    ${URL_COMPATIBILITY_DIR}/manifest.json ${URL_COMPATIBILITY_DIR}/wininet.dll
    ${URL_COMPATIBILITY_DIR}/qelvanstudio_wininet.dll)
add_custom_command(OUTPUT ${URL_COMPATIBILITY_FILES}
  COMMAND ${URL_WRAPPER_SOURCE}/make-url-compatibility ${QELVAN_ENGINE_WININET}
          ${QELVAN_WININET_SHA256} ${URL_WRAPPER_BUILD}/wininet.dll ${URL_COMPATIBILITY_DIR}
  DEPENDS ${URL_WRAPPER_SOURCE}/make-url-compatibility ${URL_WRAPPER_BUILD}/wininet.dll
          ${QELVAN_ENGINE_WININET}
  COMMENT "URLCompatibility: manifest, wrapper and marked copy of the engine's WinInet")
add_custom_target(url_compatibility ALL DEPENDS ${URL_COMPATIBILITY_FILES})
add_dependencies(bundle_programs url_compatibility)

# The encoder alone, natively, for its unit test.
add_library(qelvan_url_encoding STATIC ${URL_WRAPPER_SOURCE}/url_encoding.c)
target_include_directories(qelvan_url_encoding PUBLIC ${URL_WRAPPER_SOURCE})
set_target_properties(qelvan_url_encoding PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_link_libraries(qelvan_unit_tests PRIVATE qelvan_url_encoding)
add_dependencies(qelvan_wine_tests url_compatibility)

# The wrapper's cost beside Wine's own function (bench/url_wrapper.sh runs it under the engine).
set(url_bench ${CMAKE_BINARY_DIR}/windows/url_wrapper_bench.exe)
add_custom_command(OUTPUT ${url_bench}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
  COMMAND ${MINGW_BUILD} -O2 -Wall -Wextra -municode -I${URL_WRAPPER_SOURCE} -o ${url_bench}
          ${CMAKE_SOURCE_DIR}/bench/url_wrapper_bench.c ${URL_WRAPPER_SOURCE}/url_encoding.c
          -lwininet -lws2_32
  DEPENDS ${CMAKE_SOURCE_DIR}/bench/url_wrapper_bench.c ${URL_WRAPPER_SOURCE}/url_encoding.c
          ${URL_WRAPPER_SOURCE}/url_encoding.h
  COMMENT "mingw-w64: url_wrapper_bench.exe")
add_custom_target(url_wrapper_bench ALL DEPENDS ${url_bench})
