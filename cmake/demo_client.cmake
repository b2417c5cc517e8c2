# The demo client (demo/client/), built with mingw-w64: the client's main program
# build/windows/demo-qelvanstudio.exe, and its updater build/windows/demo-autoupdate.exe, which
# carries the main program as a resource and is what scripts/make-bundle ships as the updater
# seed. Included from the top-level CMakeLists.txt after the test executables are defined.

find_program(MINGW_WINDRES x86_64-w64-mingw32-windres REQUIRED)
set(DEMO_CLIENT_SOURCE ${CMAKE_SOURCE_DIR}/demo/client)
set(DEMO_CLIENT_EXE ${CMAKE_BINARY_DIR}/windows/demo-qelvanstudio.exe)
set(DEMO_UPDATER_EXE ${CMAKE_BINARY_DIR}/windows/demo-autoupdate.exe)
set(DEMO_UPDATER_RESOURCE ${CMAKE_BINARY_DIR}/windows/demo-autoupdate-client.o)

# Stripped: the updater carries the client, and the bundle carries the updater.
qelvan_windows_program(demo-qelvanstudio demo/client/client.c -s -lcomdlg32 -lshell32 -lole32)

# windres finds the client on its include path, so the .rc names it without a build path.
add_custom_command(OUTPUT ${DEMO_UPDATER_RESOURCE}
  COMMAND ${MINGW_WINDRES} -I ${DEMO_CLIENT_SOURCE} -I ${CMAKE_BINARY_DIR}/windows
          -i ${DEMO_CLIENT_SOURCE}/updater.rc -o ${DEMO_UPDATER_RESOURCE}
  DEPENDS ${DEMO_CLIENT_SOURCE}/updater.rc ${DEMO_CLIENT_SOURCE}/updater_resource.h ${DEMO_CLIENT_EXE}
  COMMENT "mingw-w64: the demo client as the updater's resource")

qelvan_windows_program(demo-autoupdate demo/client/updater.c ${DEMO_UPDATER_RESOURCE} -s)
# The updater is linked again whenever the client it carries changes.
add_custom_command(OUTPUT ${DEMO_UPDATER_EXE} APPEND
  DEPENDS ${DEMO_UPDATER_RESOURCE} ${DEMO_CLIENT_SOURCE}/updater_resource.h)

# The client comes from its own target; the order lets every generator build it before the
# resource that carries it.
add_dependencies(demo-autoupdate_exe demo-qelvanstudio_exe)

add_dependencies(bundle_programs demo-autoupdate_exe demo-qelvanstudio_exe)
foreach(tests qelvan_unit_tests qelvan_wine_tests qelvan_display_tests)
  if(TARGET ${tests})
    add_dependencies(${tests} demo-qelvanstudio_exe demo-autoupdate_exe)
  endif()
endforeach()
