# The dock bridge: an agent preloaded (LD_PRELOAD) into every Wine process the launcher starts.
# It runs inside foreign processes, so it is built to stay out of their way: no exceptions, no
# RTTI, every symbol hidden but its initialiser, and nothing linked beyond libxcb, libpng and
# the C library (threads included).
pkg_check_modules(DOCK_BRIDGE_XCB REQUIRED IMPORTED_TARGET xcb)
find_package(PNG REQUIRED)

set(DOCK_BRIDGE_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers/dockbridge)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/dockbridge ${CMAKE_BINARY_DIR}/layers/dockbridge/dockbridge SYMBOLIC)

# Everything but the initialiser and its thread, so that the tests and the benchmark can drive
# the bridge's work in their own process. The start-time function and the rule of which windows
# are managed client windows are the platform layer's own files, so that the launcher and the
# bridge answer alike: the shared library compiles them in, tests and benchmarks get them from
# qelvan_platform.
add_library(qelvan_dock_bridge_core STATIC
  dockbridge/activation_request.cpp dockbridge/launch_checks.cpp dockbridge/png_icon.cpp
  dockbridge/session_liveness.cpp dockbridge/state_publisher.cpp dockbridge/watchdog_tick.cpp
  dockbridge/x11_window_side.cpp)
set_target_properties(qelvan_dock_bridge_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(qelvan_dock_bridge_core PRIVATE ${DOCK_BRIDGE_FLAGS})
target_include_directories(qelvan_dock_bridge_core PUBLIC ${CMAKE_BINARY_DIR}/layers/dockbridge
                           PRIVATE ${CMAKE_BINARY_DIR}/layers/platform)
target_link_libraries(qelvan_dock_bridge_core PUBLIC PkgConfig::DOCK_BRIDGE_XCB PNG::PNG Threads::Threads)

add_library(QelvanStudioDockBridge SHARED dockbridge/dock_bridge.cpp
            launcher/platform/linux/process_start_time.cpp launcher/platform/linux/x11_client_windows.cpp)
target_compile_options(QelvanStudioDockBridge PRIVATE ${DOCK_BRIDGE_FLAGS})
target_include_directories(QelvanStudioDockBridge PRIVATE ${CMAKE_BINARY_DIR}/layers/platform)
# The core's objects go in whole; unused C++ runtime libraries are dropped (--as-needed), and
# every undefined symbol is an error at link time rather than inside a Wine process (-z defs).
target_link_libraries(QelvanStudioDockBridge PRIVATE qelvan_dock_bridge_core)
target_link_options(QelvanStudioDockBridge PRIVATE -Wl,--as-needed -Wl,-z,defs -Wl,--exclude-libs,ALL
                    -static-libgcc)
set_target_properties(QelvanStudioDockBridge PROPERTIES
  PREFIX "" OUTPUT_NAME QelvanStudioDockBridge SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(bundle_programs QelvanStudioDockBridge)

# The tests' window program links xcb; the tests and the benchmark drive the core directly.
if(TARGET x11_window_app)
  target_link_libraries(x11_window_app PRIVATE PkgConfig::DOCK_BRIDGE_XCB)
endif()
foreach(target qelvan_unit_tests qelvan_display_tests bench_dock_bridge_tick)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE qelvan_dock_bridge_core)
    add_dependencies(${target} QelvanStudioDockBridge)
  endif()
endforeach()
foreach(target qelvan_unit_tests qelvan_display_tests)
  if(TARGET ${target})
    target_sources(${target} PRIVATE tests/dockbridge/bridged_process.cpp tests/dockbridge/x11_probe.cpp)
  endif()
endforeach()
# A Wayland desktop's X server (weston with Xwayland) for the display tests.
if(TARGET qelvan_display_tests)
  target_sources(qelvan_display_tests PRIVATE tests/dockbridge/weston_desktop.cpp)
endif()
