/*
 * Puts a gate before the host's file system: a mutating call passes its description and one path
 * to change(), which counts it, throws or ends the process if it is the chosen one, and otherwise
 * records it before the host does the work. The gate must come first, so that a failed change
 * leaves the disk untouched. The counters and the failed flag persist for the object's lifetime,
 * so fault points refer to the whole sequence of calls.
 */
#include "support/faulty_file_system.h"

#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace qelvan::testing {

FaultyFileSystem::FaultyFileSystem(int failAt, std::filesystem::path victim, Fault fault)
    : host_(makeFileSystem()), failAt_(failAt), victim_(std::move(victim)), fault_(fault) {}

void FaultyFileSystem::change(const std::string& what, const path& p) {
    ++count_;
    // After the first failure a full disk keeps refusing, whatever the path, and the victim is no
    // longer counted.
    bool fail = failed_ && fault_ == Fault::diskFull;
    if (failAt_ > 0 && !fail) {
        // With failAt 2 and victim /a, changes to /a, /b and /a fail at the third, when
        // victimCount_ reaches 2.
        if (victim_.empty())
            fail = count_ == failAt_;
        else if (p == victim_)
            fail = ++victimCount_ == failAt_;
    }
    if (fail) {
        // _exit runs no destructors or atexit handlers and flushes no stdio buffers.
        if (fault_ == Fault::exit) ::_exit(0);
        failed_ = true;
        throw posixError(ENOSPC, "无法写入文件：" + p.string());
    }
    changes_.push_back(what);
}

void FaultyFileSystem::writeFileAtomically(const path& p, std::string_view bytes, unsigned mode) {
    change("write " + p.string(), p);
    host_->writeFileAtomically(p, bytes, mode);
}

void FaultyFileSystem::writePiecesAtomically(const path& p, std::span<const std::string_view> pieces,
                                             unsigned mode) {
    change("write " + p.string(), p);
    host_->writePiecesAtomically(p, pieces, mode);
}

void FaultyFileSystem::writePrivateAtomically(std::string_view bytes, const path& p) {
    change("write " + p.string(), p);
    host_->writePrivateAtomically(bytes, p);
}

void FaultyFileSystem::createDirectories(const path& p, unsigned mode) {
    // An existing directory is no change: counting it would make the fault points depend on
    // what an earlier run left.
    if (host_->kindOf(p) == FileKind::directory) return host_->createDirectories(p, mode);
    change("mkdir " + p.string(), p);
    host_->createDirectories(p, mode);
}

void FaultyFileSystem::createDirectory(const path& p, unsigned mode) {
    change("mkdir " + p.string(), p);
    host_->createDirectory(p, mode);
}

void FaultyFileSystem::removeFile(const path& p) {
    change("remove " + p.string(), p);
    host_->removeFile(p);
}

void FaultyFileSystem::removeItem(const path& p) {
    change("remove " + p.string(), p);
    host_->removeItem(p);
}

void FaultyFileSystem::moveItem(const path& from, const path& to) {
    // A move is matched against the victim by its source, a copy by its destination.
    change("move " + from.string() + " -> " + to.string(), from);
    host_->moveItem(from, to);
}

void FaultyFileSystem::copyFile(const path& from, const path& to) {
    change("copy " + to.string(), to);
    host_->copyFile(from, to);
}

void FaultyFileSystem::createSymbolicLink(const path& target, const path& link) {
    change("link " + link.string(), link);
    host_->createSymbolicLink(target, link);
}

}  // namespace qelvan::testing
