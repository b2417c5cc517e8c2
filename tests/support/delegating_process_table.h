#pragma once

#include "platform/process_table.h"

namespace qelvan::testing {

// A process table that answers every query from another one; tests override the answers
// they change (the launcher's own pid, the user) and keep the host's for the rest.
class DelegatingProcessTable : public ProcessTable {
public:
    explicit DelegatingProcessTable(const ProcessTable& host) : host_(host) {}
    std::vector<std::int32_t> processIdentifiers() const override { return host_.processIdentifiers(); }
    std::optional<Record> record(std::int32_t pid) const override { return host_.record(pid); }
    std::optional<std::string> executablePath(std::int32_t pid) const override { return host_.executablePath(pid); }
    ArgumentArea argumentArea(std::int32_t pid) const override { return host_.argumentArea(pid); }
    bool isAlive(std::int32_t pid) const override { return host_.isAlive(pid); }
    std::int32_t ownPID() const override { return host_.ownPID(); }
    uid_t realUserID() const override { return host_.realUserID(); }
    double now() const override { return host_.now(); }
    double steadyNow() const override { return host_.steadyNow(); }
    void pause(double seconds) const override { host_.pause(seconds); }

protected:
    const ProcessTable& host_;
};

}  // namespace qelvan::testing
