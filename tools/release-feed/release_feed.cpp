// Adds one release to an update feed, for scripts/make-release:
//
//   release-feed FEED VERSION URL LENGTH SIGNATURE NOTES
//
// FEED is read when it exists (its items are kept, one of the same version replaced) and
// replaced atomically; the items are written newest first. Every value is checked with the
// launcher's own feed rules, so a feed this writes is one the launcher reads. On any error
// nothing changes and the tool exits 1 with one line on standard error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/file_system.h"
#include "session/release_feed.h"

int main(int argc, char** argv) {
    using namespace qelvan;
    if (argc != 7) {
        std::fputs("usage: release-feed FEED VERSION URL LENGTH SIGNATURE NOTES\n", stderr);
        return 1;
    }
    try {
        auto files = makeFileSystem();
        const std::filesystem::path feed = argv[1];
        ReleaseItem item;
        item.version = argv[2];
        item.url = argv[3];
        const std::string length = argv[4];
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos || length.size() > 15)
            throw std::runtime_error("LENGTH must be a decimal number of bytes");
        item.length = std::stoull(length);
        item.ed25519 = argv[5];
        item.notes = argv[6];
        std::optional<std::string> existing;
        if (files->exists(feed)) existing = files->readFile(feed);
        const std::string text = ReleaseFeed::adding(existing, item);
        // What the launcher would refuse is not written.
        ReleaseFeed::parse(text);
        files->writeFileAtomically(feed, text, 0644);
    } catch (const Error& error) {
        std::fprintf(stderr, "release-feed: %s\n", error.debugDescription().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "release-feed: %s\n", error.what());
        return 1;
    }
    return 0;
}
