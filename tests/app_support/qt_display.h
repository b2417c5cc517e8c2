#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The application layer's display tests run in one QApplication per test process, made by a
// test environment on a private X server (Xvfb) with a real window manager (openbox), with the
// tests' own fonts and configuration directories.
namespace qelvan::testing {

// ":N" of the server the QApplication is connected to.
std::string qtDisplayName();

// Runs the event loop in short slices until `done` answers true or `limit` has passed; the
// last answer of `done`.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the event loop for `duration`.
void processEventsFor(std::chrono::milliseconds duration);

// The whole screen as a PNG file.
void saveScreenshot(const std::filesystem::path& file);

// Runs xdotool with `arguments` on the test display and waits for it (up to ten seconds);
// its exit status.
int xdotool(const std::vector<std::string>& arguments);

}  // namespace qelvan::testing
