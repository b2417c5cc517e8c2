/*
 * Drives Windows programs on the test engine while the test plays the host. A prefix is copied and
 * given the adapters, a program is started in it with its output going to a log, and runPolling
 * waits for its end while calling back into the test. That callback is where finishDue() can end a
 * panel, since ScriptedPanel has no timer or thread of its own. The panel holds one completion at
 * a time, stored by present() and used up by either cancel() or finishDue().
 */
#include "support/file_dialog_bridge_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "compat/file_dialog_compatibility.h"
#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan::testing {

void installFileDialogAdapters(const fs::path& prefix) {
    copyPrefix(templatePrefix(), prefix);
    Hooks hooks;
    hooks.duringPrepare = [&] { stopWineServer(prefix); };
    if (!FileDialogCompatibility::apply(hostFiles(), binaryDir() / "FileDialogBridge", testEngine(), prefix, true,
                                        hooks.prepare(), hooks.note()))
        throw std::runtime_error("the file-dialog adapters were not installed");
}

std::unique_ptr<TestChild> startWine(const fs::path& prefix, const std::vector<std::string>& arguments,
                                     const Environment& extra, const fs::path& log) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/setarch";
    options.arguments = {"x86_64", (testEngine() / "lib/wine/wine64").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = wineEnvironment(prefix);
    for (const auto& [key, value] : extra) options.environment[key] = value;
    // A caller's WINEDLLOVERRIDES has just replaced the whole value, so kMenuBuilderOff is joined
    // on again after a semicolon, which separates entries in that variable.
    if (extra.count("WINEDLLOVERRIDES")) options.environment["WINEDLLOVERRIDES"] += std::string(";") + kMenuBuilderOff;
    // Appending lets several runs share one log, and O_CLOEXEC keeps this descriptor from leaking
    // into other programs that are executed.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + log.string());
    options.standardOutput = options.standardError = fd;
    auto child = std::make_unique<TestChild>(options);
    ::close(fd);
    return child;
}

std::string hexOf(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a signed char from 0x80 up would be negative and index before
    // the table. The byte 0xC3 gives "c3".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::map<std::string, std::string> probeOutput(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Windows programs may end lines with CR LF, and getline removes only the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first equals sign splits, so "a=b=c" gives "a" the value "b=c". Lines without
        // one are skipped, and a repeated key keeps its last value.
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

void ScriptedPanel::present(const FileDialogRequest& request, Completion completion) {
    shown.push_back(request);
    pending_ = std::move(completion);
    // next_ moves on only when a panel ends, so it still names this panel's answer here. Once the
    // script has run out, the panel is due at the next finishDue().
    const auto delay = next_ < answers.size() ? answers[next_].delay : std::chrono::milliseconds(0);
    due_ = std::chrono::steady_clock::now() + delay;
}

void ScriptedPanel::cancel() {
    ++cancelled;
    if (!pending_) return;
    auto completion = std::move(*pending_);
    // The panel's state is settled before the completion runs, because the completion may present
    // another panel; clearing pending_ afterwards would lose that one. A cancelled panel also uses
    // up its scripted answer.
    pending_.reset();
    ++next_;
    completion(FileDialogPanelResult{});
}

void ScriptedPanel::finishDue() {
    if (!pending_ || std::chrono::steady_clock::now() < due_) return;
    auto completion = std::move(*pending_);
    pending_.reset();
    // The result is a copy, so it stays valid if the completion changes `answers`. Past the end of
    // the script a default result is given.
    const FileDialogPanelResult result = next_ < answers.size() ? answers[next_].result : FileDialogPanelResult{};
    ++next_;
    completion(result);
}

int runPolling(TestChild& child, const std::function<void()>& poll, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The wait inside exitsWithin paces the loop, so poll() needs no sleep. The deadline is
    // checked between waits, so a slow poll() can carry the run past the limit.
    while (!child.exitsWithin(std::chrono::milliseconds(100))) {
        if (std::chrono::steady_clock::now() > deadline) {
            child.kill();
            throw std::runtime_error("the Windows program did not end in time");
        }
        poll();
    }
    return child.waitUntilExit(std::chrono::seconds(1));
}

void writeScreenshot(const std::string& display, const fs::path& png) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) throw std::runtime_error("cannot open display " + display);
    const Window root = DefaultRootWindow(connection);
    XWindowAttributes attributes;
    XGetWindowAttributes(connection, root, &attributes);
    XImage* image = XGetImage(connection, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(connection);
        throw std::runtime_error("cannot read the screen of " + display);
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(attributes.width) * attributes.height * 3);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* out = &rgb[(static_cast<size_t>(y) * attributes.width + x) * 3];
            // The fixed shifts expect red, green and blue in bits 16-23, 8-15 and 0-7: pixel
            // 0x336699 becomes 33, 66, 99 in hexadecimal. Other channel masks would need other
            // shifts.
            out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
        }
    XDestroyImage(image);
    XCloseDisplay(connection);

    FILE* file = std::fopen(png.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + png.string());
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    // libpng reports errors by jumping back to this point, so the cleanup for all the calls below
    // is here. The pixel buffer was built before setjmp and is destroyed normally by the throw.
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        std::fclose(file);
        throw std::runtime_error("cannot encode " + png.string());
    }
    png_init_io(writer, file);
    png_set_IHDR(writer, info, attributes.width, attributes.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer, info);
    for (int y = 0; y < attributes.height; ++y)
        png_write_row(writer, &rgb[static_cast<size_t>(y) * attributes.width * 3]);
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    std::fclose(file);
}

}  // namespace qelvan::testing
