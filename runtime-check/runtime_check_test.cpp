// The runtime check helper answers one question, whether x86-64 code starts here. A machine may
// run x86-64 programs through an emulator without having the x86-64 C library and loader, so
// the helper must need neither: otherwise its failing start would be about libraries, not about
// the architecture.
#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/test_child.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

TEST(RuntimeCheckHelper, IsAStaticX8664Program) {
    std::ifstream in(testing::runtimeCheckExecutable(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(header.e_machine, EM_X86_64);
    ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
    ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr), bytes.size());
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof(Elf64_Phdr), sizeof segment);
        // No program interpreter (the system's dynamic loader) and nothing for one to link.
        EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_INTERP)) << "segment " << i;
        EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_DYNAMIC)) << "segment " << i;
    }
}

// The proof by starting it: alone in a root directory of its own, with no library to find.
TEST(RuntimeCheckHelper, AnswersInARootThatHoldsNothingElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing the root directory needs root";
    testing::TempDir root;
    fs::copy_file(testing::runtimeCheckExecutable(), root / "RuntimeCheck");
    struct Row {
        std::vector<std::string> arguments;
        int status;
    } rows[] = {{{"--check"}, 0}, {{}, 64}, {{"--other"}, 64}};
    for (const auto& row : rows) {
        ChildProcessOptions options;
        options.executable = "/usr/sbin/chroot";
        options.arguments = {root.path().string(), "/RuntimeCheck"};
        options.arguments.insert(options.arguments.end(), row.arguments.begin(), row.arguments.end());
        options.nullOutput = true;
        testing::TestChild helper(options);
        EXPECT_EQ(helper.waitUntilExit(), row.status) << (row.arguments.empty() ? "" : row.arguments[0]);
    }
}

}  // namespace
}  // namespace qelvan
