/*
 * Exercises the host against a temporary directory, a clock set by hand and a panel that records
 * calls. A test writes requests and leases with chosen ages, builds the host, whose constructor
 * already runs one tick, and drives later polls by calling tick() itself. Files must therefore
 * exist before makeHost() if that first tick is to see them. Ending the recorded panel runs the
 * host's completion synchronously, so the response file, the notes and the events can be checked
 * right after. Loops that build a host for each case empty the directory first.
 */
#include "host/file_dialog_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/file_dialog_exchange.h"
#include "support/file_dialog_request_bytes.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::RequestLayout;
using testing::TempDir;

// A panel that shows nothing: it records what the host asks of it and ends when the test
// says so.
class RecordingPanel final : public FileDialogPanel {
public:
    // Keeps a copy of the request as the host passed it, options included, with the completion
    // that ends this panel, so a test can end it whenever it likes.
    struct Shown {
        FileDialogRequest request;
        Completion completion;
    };

    void present(const FileDialogRequest& request, Completion completion) override {
        events.push_back("present");
        shown.push_back({request, std::move(completion)});
    }
    // The completion runs inside this call, so by the time the host's tick() or stop() returns,
    // the response is written and "return focus" follows "cancel" in events.
    void cancel() override {
        events.push_back("cancel");
        // Like a real panel, cancelling ends it with the filter selected at that moment.
        finish({false, {}, selectedFilter});
    }
    void bringLauncherForward() override { events.push_back("forward"); }
    void returnFocus() override { events.push_back("return focus"); }

    // Ends the latest shown panel the way the user would.
    void finish(const FileDialogPanelResult& result) {
        // A fatal assertion returns from this function alone; it keeps back() from being called on
        // an empty vector, but the calling test carries on.
        ASSERT_FALSE(shown.empty());
        shown.back().completion(result);
    }

    // Grows by one entry per presented panel and keeps the ended ones, so its size counts panels
    // over the whole test.
    std::vector<Shown> shown;
    // One list for all four calls, so a test can check their order and not just that they
    // happened.
    std::vector<std::string> events;
    // Used by cancel() alone. While empty, the host answers with the request's own filterIndex; a
    // value n is answered as n + 1.
    std::optional<std::uint32_t> selectedFilter;
};

using Response = testing::ResponseLayout;

class FileDialogHostTest : public ::testing::Test {
public:
    // Files are given modification times relative to this hand-driven clock.
    system_clock::time_point now = system_clock::time_point(seconds(1'800'000'000));
    TempDir dir;
    RecordingPanel panel;
    std::vector<std::string> notes;

    // The host can be neither copied nor moved and self_ stores its address, so it has to be built
    // directly in the caller's variable, as returning a temporary guarantees. The clock lambda
    // reads `now` at each call, so moving `now` changes the age of every file for a host that
    // already exists.
    FileDialogHost makeHost() {
        return FileDialogHost(dir.path(), [this](const std::string& line) { notes.push_back(line); },
                              testing::hostFiles(), panel, [this] { return now; });
    }

    fs::path file(const std::string& name) const { return dir / name; }

    // Ages are measured from the current value of `now`, so a later change of `now` shifts them. A
    // negative age gives a time in the future. File times use their own clock, hence the
    // conversion before the time is stored.
    void setAge(const fs::path& path, double ageSeconds) {
        auto modified = now - std::chrono::duration_cast<system_clock::duration>(
                                  std::chrono::duration<double>(ageSeconds));
        fs::last_write_time(path, std::chrono::file_clock::from_sys(modified));
    }

    // A request file and its lease, written as an adapter writes them.
    void writeRequest(const std::string& name, const std::string& bytes, double requestAge = 1,
                      double leaseAge = 1) {
        // The ages are set after both writes, because writing a file stamps it with the real time,
        // which has nothing to do with `now`. The lease is empty since the host looks at its kind
        // and time and does not read it.
        testing::hostFiles().writeFileAtomically(file(name), bytes);
        testing::hostFiles().writeFileAtomically(file(name + ".lease"), "");
        setAge(file(name), requestAge);
        setAge(file(name + ".lease"), leaseAge);
    }

    // The response the host wrote for `name`, decoded, or absent.
    std::optional<Response> responseFor(const std::string& name) {
        fs::path path = file(name + ".response");
        // An absent response is a result of its own here: it lets a test tell "not answered" from
        // "answered as cancelled".
        if (!fs::exists(path)) return std::nullopt;
        return testing::decodeResponse(testing::hostFiles().readFile(path));
    }
};

// The filterIndex of 2 differs from the 1 that a selected position 0 yields, so a response shows
// which of the two the host used.
std::string openRequest(std::u16string title = u"打开") {
    RequestLayout request;
    request.title = std::move(title);
    request.filterIndex = 2;
    request.filters = {{u"图片", u"*.png"}, {u"所有文件", u"*.*"}};
    return request.bytes();
}

// Copied into a string because file() takes one and a string_view does not convert to it
// implicitly.
const std::string readyMarker(FileDialogExchange::readyMarkerName);

TEST_F(FileDialogHostTest, WritesTheReadyMarkerAtOnceAndStopRemovesIt) {
    auto host = makeHost();
    EXPECT_EQ(testing::hostFiles().readFile(file(readyMarker)), std::string(1, '\x01'));
    host.stop();
    EXPECT_FALSE(fs::exists(file(readyMarker)));
    // After stop() a tick returns before its first write; without that early return it would put
    // the marker back and adapters would wait for a host that no longer answers.
    host.tick();
    EXPECT_FALSE(fs::exists(file(readyMarker))) << "a stopped host no longer advertises itself";
}

TEST_F(FileDialogHostTest, AnswersAnAcceptedPanelWithItsPathsAndTheSelectedFilter) {
    writeRequest("fd-1.request", openRequest());
    auto host = makeHost();
    ASSERT_EQ(panel.shown.size(), 1u);
    EXPECT_EQ(panel.shown[0].request.title, "打开");
    EXPECT_EQ(host.activeRequest(), file("fd-1.request"));
    EXPECT_NE(host.panel(), nullptr);
    EXPECT_EQ(testing::hostFiles().readFile(file("fd-1.request.active")), std::string(1, '\x01'));
    EXPECT_EQ(notes, std::vector<std::string>{"Native file panel presenting operation=0"});

    // Position 0 is answered as index 1, in place of the request's 2. The relative path sits
    // between two absolute ones, which shows that the rest keep their order when it is dropped.
    panel.finish({true, {"/home/user/a.png", "relative/b.png", "/home/user/c.png"}, 0});
    EXPECT_EQ(responseFor("fd-1.request"), (Response{1, 1, {"/home/user/a.png", "/home/user/c.png"}}))
        << "paths that are not absolute are left out";
    EXPECT_FALSE(fs::exists(file("fd-1.request")));
    EXPECT_TRUE(fs::exists(file("fd-1.request.lease"))) << "the lease is the adapter's";
    EXPECT_TRUE(fs::exists(file("fd-1.request.active"))) << "the active marker is the adapter's to remove";
    EXPECT_EQ(host.panel(), nullptr);
    // "forward" has to precede "present": the host raises the launcher before it shows the panel,
    // and gives the focus back once the response is written.
    EXPECT_EQ(panel.events, (std::vector<std::string>{"forward", "present", "return focus"}));
    EXPECT_EQ(notes.back(), "Native file panel completed accepted=true");
}

TEST_F(FileDialogHostTest, AnswersACancelledPanelWithoutPaths) {
    struct Case {
        const char* request;
        std::optional<std::uint32_t> selectedFilter;
        std::uint32_t index;
    };
    // Each case has its own request; the host serves them one after another in name order.
    const Case cases[] = {
        {"fd-1.request", 0, 1},             // with a filter menu: the selected position + 1
        {"fd-2.request", std::nullopt, 2},  // without one: the request's filterIndex
    };
    for (const Case& c : cases) writeRequest(c.request, openRequest());
    auto host = makeHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The constructor's tick has already taken up the first request, so the first round needs
        // no tick. Completing a request does not start the next one, so the second round does.
        if (panel.shown.empty() || host.activeRequest() != file(c.request)) host.tick();
        ASSERT_EQ(host.activeRequest(), file(c.request));
        // A path is passed along with accepted = false to show that the host drops it instead of
        // sending it with the cancelled status.
        panel.finish({false, {"/ignored"}, c.selectedFilter});
        EXPECT_EQ(responseFor(c.request), (Response{0, c.index, {}}));
        EXPECT_FALSE(fs::exists(file(c.request)));
        EXPECT_EQ(notes.back(), "Native file panel completed accepted=false");
    }
}

TEST_F(FileDialogHostTest, RejectsAnUnparsableRequestAndServesTheNextInTheSameTick) {
    // Sorts before the valid request, so the rejection has to come first and must not end the
    // tick: takeUp() returns false for it and the loop goes on to fd-b.
    writeRequest("fd-a.request", "QFD1 but not a request");
    writeRequest("fd-b.request", openRequest(u"第二"));
    auto host = makeHost();
    const std::string bytes = testing::hostFiles().readFile(file("fd-a.request.response"));
    EXPECT_EQ(bytes.size(), 20u);
    // A rejection carries status 2, filter index 0 and no paths, since no request was parsed that
    // could supply an index.
    EXPECT_EQ(responseFor("fd-a.request"), (Response{2, 0, {}}));
    // Removing the rejected file matters because it would otherwise be rejected and noted again on
    // each idle tick until it grew too old.
    EXPECT_FALSE(fs::exists(file("fd-a.request")));
    EXPECT_FALSE(fs::exists(file("fd-a.request.active"))) << "no panel was shown for it";
    ASSERT_EQ(panel.shown.size(), 1u);
    EXPECT_EQ(panel.shown[0].request.title, "第二");
    EXPECT_EQ(notes, (std::vector<std::string>{"Native file panel rejected an unsupported request",
                                               "Native file panel presenting operation=0"}));
}

TEST_F(FileDialogHostTest, SkipsUnusableRequestsAndLeavesThemInPlace) {
    struct Case {
        const char* name;
        std::function<void(FileDialogHostTest&)> write;
    };
    // Cases use these well-formed bytes where they can, so that a skip comes from the one property
    // being tested. The age limits are exclusive: 30 is not below 30, and 11 is not below 10.
    const std::string valid = openRequest();
    const Case cases[] = {
        {"request 30 seconds old", [&](FileDialogHostTest& t) { t.writeRequest("fd-x.request", valid, 30, 1); }},
        {"lease 11 seconds old", [&](FileDialogHostTest& t) { t.writeRequest("fd-x.request", valid, 1, 11); }},
        {"lease missing",
         [&](FileDialogHostTest& t) {
             t.writeRequest("fd-x.request", valid);
             fs::remove(t.file("fd-x.request.lease"));
         }},
        {"oversized",
         [&](FileDialogHostTest& t) {
             t.writeRequest("fd-x.request", valid + std::string(FileDialogRequest::maximumSize, '\0'));
         }},
        {"symbolic link",
         [&](FileDialogHostTest& t) {
             // The target holds a valid request, but its name lacks the ".request" ending, so the
             // link is the sole candidate. The lease written for fd-x.request stays fresh, which
             // leaves the link itself as the reason for the skip.
             t.writeRequest("fd-target", valid);
             t.writeRequest("fd-x.request", "");
             fs::remove(t.file("fd-x.request"));
             fs::create_symlink(t.file("fd-target"), t.file("fd-x.request"));
         }},
        {"a directory",
         [&](FileDialogHostTest& t) {
             t.writeRequest("fd-x.request", "");
             fs::remove(t.file("fd-x.request"));
             fs::create_directory(t.file("fd-x.request"));
         }},
        {"not a dialog request",
         [&](FileDialogHostTest& t) { t.writeRequest("activate-12.request", valid); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        c.write(*this);
        // Listed before the host exists, so the ready marker, which stop() removes, is not among
        // the files expected to remain.
        auto before = std::vector<fs::path>();
        for (const auto& entry : fs::directory_iterator(dir.path())) before.push_back(entry.path());
        auto host = makeHost();
        host.tick();
        EXPECT_TRUE(panel.shown.empty());
        EXPECT_EQ(host.activeRequest(), std::nullopt);
        // symlink_status looks at the link itself; a plain exists() would follow it and report on
        // the target instead.
        for (const fs::path& path : before) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        EXPECT_FALSE(fs::exists(file("fd-x.request.response")));
        host.stop();
    }
}

TEST_F(FileDialogHostTest, TakesUpASkippedRequestOnceItsLeaseIsRenewed) {
    // The request is 20 seconds old, within its limit of 30, so the lease of 11 seconds is the
    // only thing holding it back. A skipped request is left on disk, which is why renewing the
    // lease is enough.
    writeRequest("fd-1.request", openRequest(), 20, 11);
    auto host = makeHost();
    EXPECT_TRUE(panel.shown.empty());
    setAge(file("fd-1.request.lease"), 0);
    host.tick();
    EXPECT_EQ(panel.shown.size(), 1u);
}

TEST_F(FileDialogHostTest, CountsAModificationTimeInTheFutureAsRecent) {
    // The computed age is -60, which is below both limits, so a clock running ahead on the writing
    // side does not block a request.
    writeRequest("fd-1.request", openRequest(), -60, -60);
    auto host = makeHost();
    EXPECT_EQ(panel.shown.size(), 1u);
}

TEST_F(FileDialogHostTest, ServesOneRequestAtATimeInNameOrder) {
    // Written out of order on purpose: the host sorts the names, so "a" is served first whatever
    // order the directory lists them in.
    writeRequest("fd-b.request", openRequest(u"b"));
    writeRequest("fd-a.request", openRequest(u"a"));
    writeRequest("fd-c.request", openRequest(u"c"));
    auto host = makeHost();
    host.tick();
    host.tick();
    ASSERT_EQ(panel.shown.size(), 1u) << "no other request while a panel is shown";
    EXPECT_EQ(panel.shown[0].request.title, "a");

    panel.finish({true, {"/a"}, std::nullopt});
    EXPECT_EQ(panel.shown.size(), 1u) << "the next request waits for the next tick";
    host.tick();
    ASSERT_EQ(panel.shown.size(), 2u);
    EXPECT_EQ(panel.shown[1].request.title, "b");
}

TEST_F(FileDialogHostTest, CancelsThePanelWhenItsRequesterGoesAway) {
    struct Case {
        const char* name;
        std::function<void(FileDialogHostTest&)> leave;
    };
    // The lease starts 1 second old, so moving the clock by 9 makes it exactly 10, which no longer
    // counts as recent. The other two cases leave the clock alone and remove a file.
    const Case cases[] = {
        {"lease 10 seconds old", [](FileDialogHostTest& t) { t.now += seconds(9); }},
        {"request file removed", [](FileDialogHostTest& t) { fs::remove(t.file("fd-1.request")); }},
        {"lease removed", [](FileDialogHostTest& t) { fs::remove(t.file("fd-1.request.lease")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        // Assigned in place because the host keeps a reference to this member. The previous
        // round's host is already destroyed, so nothing still refers to the old recordings.
        panel = RecordingPanel();
        panel.selectedFilter = 0;
        writeRequest("fd-1.request", openRequest());
        auto host = makeHost();
        // The lease is now 1 + 8 = 9 seconds old, just under the limit. The clock is set back
        // afterwards so that each case starts its own change from an age of 1.
        now += seconds(8);
        host.tick();
        EXPECT_EQ(panel.events, (std::vector<std::string>{"forward", "present"}))
            << "a lease 9 seconds old keeps the panel";
        now -= seconds(8);
        c.leave(*this);
        host.tick();
        EXPECT_EQ(panel.events, (std::vector<std::string>{"forward", "present", "cancel", "return focus"}));
        // The response is written even when the request file is already gone, because the host
        // works from the path it remembers and ignores a failed removal. Index 1 comes from
        // selectedFilter 0.
        EXPECT_EQ(responseFor("fd-1.request"), (Response{0, 1, {}}));
        EXPECT_EQ(host.panel(), nullptr);
        host.stop();
    }
}

TEST_F(FileDialogHostTest, StopCancelsTheShownPanelAndAnswersItsRequest) {
    writeRequest("fd-1.request", openRequest());
    auto host = makeHost();
    host.stop();
    EXPECT_EQ(panel.events, (std::vector<std::string>{"forward", "present", "cancel", "return focus"}));
    // No filter was selected, so the index is the request's own 2. The completion still goes
    // through after stop() because complete() does not look at stopped_.
    EXPECT_EQ(responseFor("fd-1.request"), (Response{0, 2, {}}));
    EXPECT_FALSE(fs::exists(file(readyMarker)));
}

TEST_F(FileDialogHostTest, IgnoresACompletionAfterThePanelHasBeenAnswered) {
    writeRequest("fd-1.request", openRequest());
    writeRequest("fd-2.request", openRequest(u"second"));
    auto host = makeHost();
    // A copy, since presenting the second panel grows `shown` and may move its elements, which
    // would leave a reference dangling.
    auto first = panel.shown[0].completion;
    first({true, {"/one"}, std::nullopt});
    host.tick();
    ASSERT_EQ(host.activeRequest(), file("fd-2.request"));
    // This completion carries generation 1 while the host is serving generation 2. Without that
    // comparison the late result would be written as the answer to fd-2.
    first({true, {"/late"}, std::nullopt});
    EXPECT_EQ(host.activeRequest(), file("fd-2.request")) << "a late completion must not end the next panel";
    EXPECT_FALSE(fs::exists(file("fd-2.request.response")));
}

// An adapter that ended without clearing its files (killed, crashed) leaves its active marker;
// adapters take a marker for a panel being shown and wait for it, so the host removes every
// marker no live request owns.
TEST_F(FileDialogHostTest, RemovesActiveMarkersNoLiveRequestOwns) {
    // fd-a starts without a marker and gets one when its panel is presented; fd-b is live and
    // merely waiting, so its marker has to survive the cleanup.
    writeRequest("fd-a.request", openRequest(u"a"));
    writeRequest("fd-b.request", openRequest(u"b"));
    writeRequest("fd-lapsed.request", openRequest(), 1, 11);
    writeRequest("fd-old.request", openRequest(), 31, 1);
    // The names cover a live request, a missing one, a lapsed lease and a request that is too old.
    // The last two end in ".active" but have no request name before it, so they are not treated as
    // markers.
    for (const char* name : {"fd-b.request.active", "fd-gone.request.active", "fd-lapsed.request.active",
                             "fd-old.request.active", "fd-gone.request.lease", "other.active", "fd-x.active"})
        testing::writeText(file(name), "\x01");
    // Cleanup runs before a request is taken up in the same tick, so one tick both clears the
    // stale markers and shows the panel for "a".
    auto host = makeHost();
    ASSERT_EQ(panel.shown.size(), 1u);
    EXPECT_EQ(panel.shown[0].request.title, "a");
    for (const char* name : {"fd-gone.request.active", "fd-lapsed.request.active", "fd-old.request.active"})
        EXPECT_FALSE(fs::exists(file(name))) << name;
    for (const char* name : {"fd-a.request.active", "fd-b.request.active", "fd-gone.request.lease", "other.active",
                             "fd-x.active"})
        EXPECT_TRUE(fs::exists(file(name))) << name << " is not the host's to remove";
}

TEST_F(FileDialogHostTest, TakesTheOptionsFileBesideTheRequest) {
    FileDialogOptions asked;
    asked.overwritePrompt = false;
    asked.createPrompt = true;
    asked.fileMustExist = false;
    asked.ownerWindow = 0x2a00007;
    // What a request carries when its options file is absent or refused: the host then leaves the
    // parsed request's options untouched.
    const FileDialogOptions defaults;
    struct Case {
        const char* name;
        std::function<void(const fs::path& options)> write;
        FileDialogOptions expected;
    };
    const Case cases[] = {
        {"none: what the panel always did", [](const fs::path&) {}, defaults},
        {"version 1", [&](const fs::path& options) { testing::writeText(options, asked.bytes()); }, asked},
        {"a later version's longer file",
         [&](const fs::path& options) {
             std::string bytes = asked.bytes();
             // Byte 4 follows the four-byte magic and holds the version. A higher version with
             // extra bytes at the end must still yield the fields known here.
             bytes[4] = 2;
             testing::writeText(options, bytes + std::string(16, '\x7f'));
         },
         asked},
        {"another magic",
         [&](const fs::path& options) { testing::writeText(options, "QFD1" + asked.bytes().substr(4)); }, defaults},
        {"cut short", [&](const fs::path& options) { testing::writeText(options, asked.bytes().substr(0, 15)); },
         defaults},
        {"larger than any options file",
         [&](const fs::path& options) {
             // Valid options come first in the file, so the size limit alone causes the refusal.
             testing::writeText(options, asked.bytes() + std::string(FileDialogOptions::maximumSize, '\0'));
         },
         defaults},
        {"a directory", [](const fs::path& options) { fs::create_directory(options); }, defaults},
        {"a link to options",
         [&](const fs::path& options) {
             // The target holds valid options, so getting the defaults shows that the link was not
             // followed.
             testing::writeText(file("target"), asked.bytes());
             fs::create_symlink(file("target"), options);
         },
         defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        panel = RecordingPanel();
        // Written before the request, as an adapter does, because the host reads the options just
        // once, when it takes the request up.
        c.write(file("fd-1.request.options"));
        writeRequest("fd-1.request", openRequest());
        auto host = makeHost();
        // Unusable options must not cost the user the panel: the request is presented in every
        // case, and just the options differ.
        ASSERT_EQ(panel.shown.size(), 1u);
        EXPECT_EQ(panel.shown[0].request.options, c.expected);
        host.stop();
    }
}

TEST_F(FileDialogHostTest, IgnoresACompletionAfterTheHostIsGone) {
    writeRequest("fd-1.request", openRequest());
    FileDialogPanel::Completion completion;
    {
        auto host = makeHost();
        completion = panel.shown[0].completion;
    }
    // The destructor does not cancel the panel, so its completion can outlive the host. The weak
    // pointer it captured no longer locks, so the call returns without touching the destroyed host
    // and the request stays unanswered.
    completion({true, {"/one"}, std::nullopt});
    EXPECT_FALSE(fs::exists(file("fd-1.request.response")));
}

}  // namespace
}  // namespace qelvan
