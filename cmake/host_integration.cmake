# What the bundle adds for Wine on a Linux host: the locale check and the compiled zh_CN.UTF-8
# (with its stand-in) behind the Wine locale, the host opener that gives host programs the
# user's environment back, and the X resources for the Chinese font's smoothing.

# Beside the launcher in Contents/MacOS, and beside the test programs in the build directory.
add_executable(LocaleCheck locale-check/locale_check.c)
# Installed as "xdg-open" beside the engine's loader.
add_executable(HostOpener host-opener/host_opener.c)

# The compiled locale, made once in the build tree (localedef takes half a minute) and copied
# into every bundle: build/wine-locale is what a bundle holds as Resources/WineLocale.
find_program(QELVAN_LOCALEDEF localedef REQUIRED)
set(WINE_LOCALE ${CMAKE_BINARY_DIR}/wine-locale)
add_custom_command(OUTPUT ${WINE_LOCALE}/zh_CN.UTF-8/LC_CTYPE
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${WINE_LOCALE}/zh_CN.UTF-8
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WINE_LOCALE}
  COMMAND ${QELVAN_LOCALEDEF} -i zh_CN -f UTF-8 ${WINE_LOCALE}/zh_CN.UTF-8
  DEPENDS /usr/share/i18n/locales/zh_CN
  COMMENT "localedef: zh_CN.UTF-8")
add_custom_target(wine_locale ALL DEPENDS ${WINE_LOCALE}/zh_CN.UTF-8/LC_CTYPE)
# The stand-in: zh_CN.UTF-8 naming the system's C.UTF-8, under both names distributions give
# its directory (glibc tries the normalised "utf8" spelling after the given one).
file(MAKE_DIRECTORY ${WINE_LOCALE}/stand-in)
file(CREATE_LINK /usr/lib/locale/C.utf8 ${WINE_LOCALE}/stand-in/zh_CN.UTF-8 SYMBOLIC)
file(CREATE_LINK /usr/lib/locale/C.UTF-8 ${WINE_LOCALE}/stand-in/zh_CN.utf8 SYMBOLIC)

add_dependencies(bundle_programs LocaleCheck HostOpener wine_locale)

# The tests: a second font configuration holding only Noto Sans CJK SC, for the font tests that
# compare it with the one the other tests see.
find_file(QELVAN_TEST_NOTO_CJK_FONT NotoSansCJK-Regular.ttc PATHS /usr/share/fonts/opentype/noto NO_DEFAULT_PATH REQUIRED)
set(TEST_NOTO_FONTS ${CMAKE_BINARY_DIR}/test-fonts-noto)
function(qelvan_noto_test_fonts TEST_FONTS)
  file(MAKE_DIRECTORY ${TEST_FONTS}/fonts ${TEST_FONTS}/cache)
  file(CREATE_LINK ${QELVAN_TEST_NOTO_CJK_FONT} ${TEST_FONTS}/fonts/NotoSansCJK-Regular.ttc SYMBOLIC)
  configure_file(${CMAKE_SOURCE_DIR}/tests/support/fonts.conf.in ${TEST_FONTS}/fonts.conf @ONLY)
endfunction()
qelvan_noto_test_fonts(${TEST_NOTO_FONTS})

set_property(SOURCE tests/support/build_paths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  QELVAN_TEST_NOTO_FONTCONFIG_FILE="${TEST_NOTO_FONTS}/fonts.conf"
  QELVAN_WINE_LOCALE_DIR="${WINE_LOCALE}"
  QELVAN_HOST_OPENER_EXE="$<TARGET_FILE:HostOpener>"
  QELVAN_LOCALE_CHECK_EXE="$<TARGET_FILE:LocaleCheck>")
foreach(target qelvan_unit_tests qelvan_wine_tests qelvan_display_tests qelvan_app_display_tests qelvan_app_unit_tests)
  if(TARGET ${target})
    add_dependencies(${target} LocaleCheck HostOpener wine_locale)
  endif()
endforeach()
