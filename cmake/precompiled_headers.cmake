# Headers that most sources of a target include and that cost far more to parse than the source
# itself: GoogleTest, GoogleMock and nlohmann/json in every test, Qt Widgets in the application
# layer. Each target parses them once, into its precompiled header, instead of once per source.
# ccache caches sources built with a precompiled header when told that the header's defines
# and timestamps may be trusted (the launcher in CMakeLists.txt says so).
set(QELVAN_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <filesystem> <functional> <map>
    <memory> <optional> <string> <vector>)
set(QELVAN_QT_PCH <QApplication> <QWidget> <QString> <QObject> <QTimer> <QMessageBox> <QFileDialog>
    <QLabel> <QPushButton> <QLineEdit> <QComboBox> <QMenu>)

foreach(target qelvan_unit_tests qelvan_wine_tests qelvan_display_tests qelvan_app_unit_tests
               qelvan_app_display_tests qelvan_test_support)
  if(TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${QELVAN_TEST_PCH})
  endif()
endforeach()
foreach(target qelvan_app qelvan_app_unit_tests qelvan_app_display_tests)
  if(TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${QELVAN_QT_PCH})
  endif()
endforeach()
