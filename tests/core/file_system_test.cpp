#include "core/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <variant>

#include "kelvo/file.h"
#include "tests/support/temp_dir.h"

namespace kelvo {
namespace {

using Outcome = std::variant<std::string, std::string>;  // the bytes, or the error message

template <typename Read>
Outcome outcomeOf(Read&& read) {
    try {
        return Outcome(std::in_place_index<0>, read());
    } catch (const std::runtime_error& e) {
        return Outcome(std::in_place_index<1>, e.what());
    }
}

TEST(ReadBytesInParts, GivesWhatReadBytesGives) {
    testing::TempDir dir;
    std::string large;  // large enough to be read in parts
    for (int i = 0; large.size() < (9u << 20); ++i) large += std::to_string(i) + ",\xC3\xA9\n";
    for (const std::string& path : {dir.write("empty.csv", ""), dir.write("small.csv", "a,b\r\nc"),
                                    dir.write("large.csv", large), dir.file("missing.csv"), dir.path().string()}) {
        EXPECT_EQ(outcomeOf([&] { return std::string(readBytesInParts(File(path)).view()); }),
                  outcomeOf([&] { return readBytes(File(path)); }))
            << path;
    }
}

TEST(WriteAtomically, AFailingProducerLeavesTheTargetAsItWas) {
    testing::TempDir dir;
    const std::string target = dir.write("out.tsv", "old\n");
    EXPECT_THROW(writeAtomically(File(target),
                                 [](const ByteSink& sink) {
                                     sink("new");
                                     throw std::runtime_error("producer failed");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(testing::TempDir::read(target), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::size_t entriesIn(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(WriteAtomically, ReplacingAFileKeepsItsPermissionBits) {
    testing::TempDir dir;
    for (const mode_t mode : {0600, 0640, 0755, 0444, 0604}) {
        const std::string target = dir.write("out.tsv", "old\n");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        writeBytesAtomically(File(target), "new\n");
        EXPECT_EQ(testing::TempDir::read(target), "new\n");
        EXPECT_EQ(statOf(target).st_mode & 07777, mode) << std::oct << mode;
    }
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteAtomically, ReplacingAFileKeepsItsOwnerAndGroupWhereThatMayBeSet) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    testing::TempDir dir;
    const std::string target = dir.write("addresses.tsv", "old\n");
    ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod(target.c_str(), 06750), 0);  // the set-ID bits stay with the owner and group
    writeBytesAtomically(File(target), "new\n");
    const struct stat info = statOf(target);
    EXPECT_EQ(testing::TempDir::read(target), "new\n");
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
    EXPECT_EQ(info.st_mode & 07777, 06750u);
}

TEST(WriteAtomically, ANewFileGetsTheUsualModeLessTheUmask) {
    testing::TempDir dir;
    for (const mode_t mask : {022, 077, 002}) {
        const mode_t before = ::umask(mask);
        const std::string target = dir.file("new.tsv");
        writeBytesAtomically(File(target), "a\n");
        ::umask(before);
        EXPECT_EQ(statOf(target).st_mode & 07777, 0666 & ~mask) << std::oct << mask;
        std::filesystem::remove(target);
    }
}

TEST(WriteAtomically, ASymbolicLinkStaysAndTheFileItLeadsToIsReplaced) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "exports");
    std::filesystem::create_directories(dir.path() / "private");
    const std::string real = dir.write("private/real.tsv", "old\n");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    // A relative link to a relative link: each is read from its own directory.
    std::filesystem::create_symlink("../private/real.tsv", dir.path() / "exports" / "second");
    std::filesystem::create_symlink("second", dir.path() / "exports" / "out.tsv");
    const std::string link = dir.file("exports/out.tsv");
    writeBytesAtomically(File(link), "new\n");
    EXPECT_EQ(std::filesystem::read_symlink(link), "second");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("exports/second")), "../private/real.tsv");
    EXPECT_EQ(testing::TempDir::read(real), "new\n");
    EXPECT_EQ(statOf(real).st_mode & 07777, 0600u);
    EXPECT_EQ(entriesIn(dir.path() / "exports"), 2u);  // no temporary file left in either directory
    EXPECT_EQ(entriesIn(dir.path() / "private"), 1u);

    // A link that leads nowhere yet gets its file, as a shell's redirection would make it.
    std::filesystem::create_symlink("../private/later.tsv", dir.path() / "exports" / "later.tsv");
    writeBytesAtomically(File(dir.file("exports/later.tsv")), "later\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("exports/later.tsv")));
    EXPECT_EQ(testing::TempDir::read(dir.file("private/later.tsv")), "later\n");
}

TEST(WriteAtomically, ADeviceIsWrittenIntoNotReplaced) {
    testing::TempDir dir;
    std::filesystem::create_symlink("/dev/null", dir.path() / "out.tsv");
    writeBytesAtomically(File(dir.file("out.tsv")), "gone\n");
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteAtomically, RefusingToReplaceLeavesWhatIsThere) {
    testing::TempDir dir;
    const std::string existing = dir.write("out.tsv", "old\n");
    std::filesystem::create_symlink("nowhere.tsv", dir.path() / "dangling.tsv");
    for (const std::string& path : {existing, dir.file("dangling.tsv")}) {
        EXPECT_EQ(outcomeOf([&] {
                      writeBytesAtomically(File(path), "new\n", IfExists::refuse);
                      return std::string();
                  }),
                  Outcome(std::in_place_index<1>, "cannot write file '" + path + "': File exists"));
    }
    EXPECT_EQ(testing::TempDir::read(existing), "old\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere.tsv")));
    EXPECT_EQ(entriesIn(dir.path()), 2u);

    const std::string fresh = dir.file("fresh.tsv");
    writeBytesAtomically(File(fresh), "new\n", IfExists::refuse);
    EXPECT_EQ(testing::TempDir::read(fresh), "new\n");
}

}  // namespace
}  // namespace kelvo
