# The file-dialog adapters (DESIGN.md: windows/), built with mingw-w64, and what ships them.
# Included after windows_modules.cmake: it reuses its forwarding-table tool, MINGW_BUILD,
# MINGW_DLLTOOL and the engine constants, and hooks the test executables.
#
# build/windows/file-dialog-bridge/{comdlg32,shell32}.dll, and the bundle's FileDialogBridge
# directory (manifest, adapters, marked copies of the engine's modules) in
# build/FileDialogBridge, which scripts/make-bundle ships.

set(QELVAN_ENGINE_DIALOG_MODULES /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
    CACHE PATH "The engine's directory of comdlg32.dll and shell32.dll that the file-dialog adapters forward to and are shipped for")
if(NOT QELVAN_COMDLG32_SHA256 OR NOT QELVAN_SHELL32_SHA256)
  message(FATAL_ERROR "QELVAN_COMDLG32_SHA256 and QELVAN_SHELL32_SHA256 (cmake/engine_constants.cmake) must name the engine's modules")
endif()

set(DIALOG_BRIDGE_SOURCE ${CMAKE_SOURCE_DIR}/windows/file-dialog-bridge)
set(DIALOG_BRIDGE_BUILD ${CMAKE_BINARY_DIR}/windows/file-dialog-bridge)
set(FILE_DIALOG_BRIDGE_DIR ${CMAKE_BINARY_DIR}/FileDialogBridge)
set(DIALOG_BRIDGE_COMMON
    ${DIALOG_BRIDGE_SOURCE}/exchange.c ${DIALOG_BRIDGE_SOURCE}/dialog_protocol.c
    ${DIALOG_BRIDGE_SOURCE}/file_selection.c)
set(DIALOG_BRIDGE_HEADERS
    ${DIALOG_BRIDGE_SOURCE}/exchange.h ${DIALOG_BRIDGE_SOURCE}/dialog_protocol.h
    ${DIALOG_BRIDGE_SOURCE}/file_selection.h)
# The entry points each adapter answers itself; every other export is forwarded.
set(DIALOG_BRIDGE_comdlg32_ANSWERED
    GetOpenFileNameW GetOpenFileNameA GetSaveFileNameW GetSaveFileNameA CommDlgExtendedError
    DllGetClassObject)
set(DIALOG_BRIDGE_shell32_ANSWERED SHBrowseForFolderW SHBrowseForFolderA SHBrowseForFolder)
# What each adapter adds to the shared sources: the COM file dialogs live in comdlg32.
set(DIALOG_BRIDGE_comdlg32_SOURCES ${DIALOG_BRIDGE_SOURCE}/item_dialog.c)
set(DIALOG_BRIDGE_comdlg32_HEADERS ${DIALOG_BRIDGE_SOURCE}/item_dialog.h)
set(DIALOG_BRIDGE_comdlg32_LIBRARIES -lole32 -luuid)

set(dialog_adapters)
foreach(module comdlg32 shell32)
  set(answer_options)
  foreach(name ${DIALOG_BRIDGE_${module}_ANSWERED})
    list(APPEND answer_options --answer ${name})
  endforeach()
  add_custom_command(OUTPUT ${DIALOG_BRIDGE_BUILD}/${module}.def
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIALOG_BRIDGE_BUILD}
    COMMAND qelvan_forwarding_table ${QELVAN_ENGINE_DIALOG_MODULES}/${module}.dll qelvan_fd_${module}
            ${DIALOG_BRIDGE_BUILD}/${module}.def ${answer_options}
    DEPENDS qelvan_forwarding_table ${QELVAN_ENGINE_DIALOG_MODULES}/${module}.dll
    COMMENT "forwarding table of the ${module} adapter")
  # Wine's own functions, imported from qelvan_fd_<module>.dll under other names.
  add_custom_command(OUTPUT ${DIALOG_BRIDGE_BUILD}/lib${module}_imports.a
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIALOG_BRIDGE_BUILD}
    COMMAND ${MINGW_DLLTOOL} -d ${DIALOG_BRIDGE_SOURCE}/${module}_imports.def
            -l ${DIALOG_BRIDGE_BUILD}/lib${module}_imports.a
    DEPENDS ${DIALOG_BRIDGE_SOURCE}/${module}_imports.def
    COMMENT "mingw-w64: import library of Wine's ${module}")
  # No time stamp and no symbols, so the same sources give the same adapter (and digest).
  add_custom_command(OUTPUT ${DIALOG_BRIDGE_BUILD}/${module}.dll
    COMMAND ${MINGW_BUILD} -O2 -Wall -Wextra -shared -s -Wl,--no-insert-timestamp
            -o ${DIALOG_BRIDGE_BUILD}/${module}.dll
            ${DIALOG_BRIDGE_SOURCE}/${module}.c ${DIALOG_BRIDGE_${module}_SOURCES} ${DIALOG_BRIDGE_COMMON}
            ${DIALOG_BRIDGE_BUILD}/${module}.def ${DIALOG_BRIDGE_BUILD}/lib${module}_imports.a
            ${DIALOG_BRIDGE_${module}_LIBRARIES}
    DEPENDS ${DIALOG_BRIDGE_SOURCE}/${module}.c ${DIALOG_BRIDGE_${module}_SOURCES} ${DIALOG_BRIDGE_COMMON}
            ${DIALOG_BRIDGE_HEADERS} ${DIALOG_BRIDGE_${module}_HEADERS}
            ${DIALOG_BRIDGE_BUILD}/${module}.def ${DIALOG_BRIDGE_BUILD}/lib${module}_imports.a
    COMMENT "mingw-w64: ${module} file-dialog adapter")
  list(APPEND dialog_adapters ${DIALOG_BRIDGE_BUILD}/${module}.dll)
endforeach()

set(FILE_DIALOG_BRIDGE_FILES
    ${FILE_DIALOG_BRIDGE_DIR}/manifest.json
    ${FILE_DIALOG_BRIDGE_DIR}/comdlg32.dll ${FILE_DIALOG_BRIDGE_DIR}/qelvan_fd_comdlg32.dll
    ${FILE_DIALOG_BRIDGE_DIR}/shell32.dll ${FILE_DIALOG_BRIDGE_DIR}/qelvan_fd_shell32.dll)
add_custom_command(OUTPUT ${FILE_DIALOG_BRIDGE_FILES}
  COMMAND ${DIALOG_BRIDGE_SOURCE}/make-file-dialog-bridge ${QELVAN_ENGINE_DIALOG_MODULES}
          ${QELVAN_COMDLG32_SHA256} ${QELVAN_SHELL32_SHA256} ${dialog_adapters} ${FILE_DIALOG_BRIDGE_DIR}
  DEPENDS ${DIALOG_BRIDGE_SOURCE}/make-file-dialog-bridge ${dialog_adapters}
          ${QELVAN_ENGINE_DIALOG_MODULES}/comdlg32.dll ${QELVAN_ENGINE_DIALOG_MODULES}/shell32.dll
  COMMENT "FileDialogBridge: manifest, adapters and marked copies of the engine's modules")
add_custom_target(file_dialog_bridge ALL DEPENDS ${FILE_DIALOG_BRIDGE_FILES})
add_dependencies(bundle_programs file_dialog_bridge)

# The exchange's format and the selection rules alone, natively, for their unit tests.
add_library(qelvan_dialog_protocol STATIC
            ${DIALOG_BRIDGE_SOURCE}/dialog_protocol.c ${DIALOG_BRIDGE_SOURCE}/file_selection.c)
target_include_directories(qelvan_dialog_protocol PUBLIC ${DIALOG_BRIDGE_SOURCE})
set_target_properties(qelvan_dialog_protocol PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_link_libraries(qelvan_unit_tests PRIVATE qelvan_dialog_protocol)
# Only the export-table test needs to know where the engine's modules are.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/file-dialog-bridge/adapter_exports_test.cpp
  TARGET_DIRECTORY qelvan_unit_tests PROPERTIES
  COMPILE_DEFINITIONS "QELVAN_ENGINE_DIALOG_MODULES=\"${QELVAN_ENGINE_DIALOG_MODULES}\"")
add_dependencies(qelvan_unit_tests file_dialog_bridge)
add_dependencies(qelvan_wine_tests file_dialog_bridge)
if(TARGET qelvan_display_tests)
  add_dependencies(qelvan_display_tests file_dialog_bridge)
endif()

# The display tests write screenshots as PNG (tests/support/file_dialog_bridge_fixture.cpp).
find_package(PNG REQUIRED)
target_link_libraries(qelvan_test_support PUBLIC PNG::PNG)

# Sets keys of a bundle's Info.plist for scripts/make-bundle (--set), through libplist.
add_executable(info-plist-set tools/info-plist-set/info_plist_set.cpp)
target_link_libraries(info-plist-set PRIVATE PkgConfig::PLIST)
add_dependencies(bundle_programs info-plist-set)
add_dependencies(qelvan_unit_tests info-plist-set)
