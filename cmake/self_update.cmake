# Self-update: libcurl for https and libarchive for unpacking in the platform layer (OpenSSL's
# Ed25519 comes with the libcrypto it already links), the feed tool scripts/make-release runs,
# and the tests' own https server and archives. Included from the top-level CMakeLists.txt
# after the test executables are defined.

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(LibArchive REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
# Both are opened when self-update first needs them (platform/linux/loaded_library.h), not
# linked: the launcher starts without them. Only their headers are used here.
target_include_directories(qelvan_platform PRIVATE $<TARGET_PROPERTY:PkgConfig::CURL,INTERFACE_INCLUDE_DIRECTORIES>
                                                   $<TARGET_PROPERTY:LibArchive::LibArchive,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(qelvan_platform PRIVATE ${CMAKE_DL_LIBS})

# Adds a release to a feed.json (scripts/make-release), with the launcher's own feed rules.
add_executable(release-feed tools/release-feed/release_feed.cpp)
target_link_libraries(release-feed PRIVATE qelvan_session)

# The tests' https server on loopback (OpenSSL's TLS) and the archives they make (libarchive).
target_link_libraries(qelvan_test_support PUBLIC OpenSSL::SSL LibArchive::LibArchive)

# The whole way of an update through the application: a bundle at one version, a release made
# by scripts/make-release, the real client under openbox, the install and the relaunch. Two
# launcher runs with their client each take longer than a display test's limit.
qelvan_test_executable(qelvan_update_display_tests display 300
                       ${CMAKE_SOURCE_DIR}/tests/update/self_update_end_to_end.cpp)
add_dependencies(qelvan_update_display_tests release-feed info-plist-set QelvanStudioDockBridge
                 demo-qelvanstudio_exe demo-autoupdate_exe)
add_dependencies(qelvan_unit_tests release-feed)
