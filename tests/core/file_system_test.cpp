#include "core/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/utf8.h"
#include "kelvo/error.h"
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

// Staged writes are put in place together or not at all: until commit the targets are as they were,
// and one dropped uncommitted leaves no temporary behind.
TEST(StagedWrite, TargetsChangeOnlyOnCommit) {
    testing::TempDir dir;
    const std::string old = dir.write("a.tsv", "old\n");
    const std::string fresh = dir.file("b.tsv");
    {
        StagedWrite a(File(old), [](const ByteSink& sink) { sink("new a\n"); });
        StagedWrite b(File(fresh), [](const ByteSink& sink) { sink("new b\n"); });
        EXPECT_EQ(testing::TempDir::read(old), "old\n");
        EXPECT_FALSE(std::filesystem::exists(fresh));
        a.commit();
        EXPECT_EQ(testing::TempDir::read(old), "new a\n");
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// A mapped file that another program shortens reads as zero bytes past its new end, where the system
// would end the process, and the change is reported.
TEST(MappedFile, AFileShortenedWhileMappedIsReportedNotFatal) {
    testing::TempDir dir;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::string path = dir.write("shrinking.csv", std::string(3 * page, 'x'));
    MappedFile mapped{File(path)};
    EXPECT_NO_THROW(mapped.checkUnchanged());
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(page)), 0);
    const std::string_view bytes = mapped.view();
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(bytes[2 * page + 5], '\0');
    try {
        mapped.checkUnchanged();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::unreadable);
        EXPECT_NE(std::string(error.what()).find("shrinking.csv was shortened while it was read"), std::string::npos);
    }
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
    for (const mode_t mode : {0600, 0640, 0755, 0604, 0200}) {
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

TEST(WriteAtomically, AFileTheUserMayNotWriteIsNotReplaced) {
    // No write bit for anyone: refused to root too, who could write it but was told not to.
    testing::TempDir dir;
    const std::string target = dir.write("out.tsv", "old\n");
    std::filesystem::create_symlink("out.tsv", dir.path() / "link.tsv");
    for (const mode_t mode : {0444, 0400, 0555, 0000}) {
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        for (const std::string& path : {target, dir.file("link.tsv")}) {
            EXPECT_EQ(outcomeOf([&] {
                          writeBytesAtomically(File(path), "new\n");
                          return std::string();
                      }),
                      Outcome(std::in_place_index<1>, "cannot write file '" + path + "': Permission denied"))
                << std::oct << mode;
        }
        EXPECT_EQ(statOf(target).st_mode & 07777, mode);
    }
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    EXPECT_EQ(testing::TempDir::read(target), "old\n");
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

// The names in the directory other than `except`.
std::vector<std::string> namesIn(const std::filesystem::path& dir, const std::string& except = "") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != except) names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(WriteAtomically, TemporaryNamesFitTheDirectoryLimitAndAreRecognisable) {
    const std::string accent = "\xC3\xA9";  // é, two bytes that a shortened name must not split
    std::string accents;
    while (accents.size() < 254) accents += accent;
    const std::vector<std::string> names = {
        "out.tsv",
        std::string(241, 'a') + ".tsv",  // 245 bytes: the old 13-byte suffix passed the limit of 255
        std::string(251, 'b') + ".tsv",  // 255 bytes, the longest name the directory takes
        "x" + accents,                   // 255 bytes, ending on a whole character
        accents + ".t",                  // 256 bytes: too long for the export itself
    };
    for (const std::string& name : names) {
        testing::TempDir dir;
        const std::string target = dir.file(name);
        std::vector<std::string> during;
        const Outcome outcome = outcomeOf([&] {
            writeAtomically(File(target), [&](const ByteSink& sink) {
                sink("new\n");
                during = namesIn(dir.path());
            });
            return testing::TempDir::read(target);
        });
        if (name.size() > 255) {
            EXPECT_EQ(outcome,
                      Outcome(std::in_place_index<1>, "cannot write file '" + target + "': File name too long"));
            EXPECT_EQ(entriesIn(dir.path()), 0u);
            continue;
        }
        EXPECT_EQ(outcome, Outcome(std::in_place_index<0>, "new\n")) << name.size();
        ASSERT_EQ(during.size(), 1u) << name.size();
        const std::string& temporary = during.front();
        // Hidden, and told by its end; the whole name when it fits, else as much of it as fits.
        EXPECT_TRUE(std::regex_match(temporary, std::regex(R"(\..+\.kelvo-[A-Za-z0-9]{6})"))) << temporary;
        EXPECT_LE(temporary.size(), 255u);
        const bool whole = name.size() + 14 <= 255;
        const std::string kept = temporary.substr(1, temporary.find(whole ? ".kelvo-" : "~") - 1);
        EXPECT_TRUE(whole ? kept == name : name.starts_with(kept) && kept.size() > 200) << temporary;
        EXPECT_NO_THROW(checkUtf8(kept, "the kept name")) << temporary;
        EXPECT_EQ(namesIn(dir.path()), std::vector{name});
    }
}

// A temporary that a killed process left has no lock: a later write of the same file removes it, and
// leaves what is not its temporary, or is held by a write in progress.
TEST(WriteAtomically, ALaterWriteRemovesStaleTemporariesOfTheSameFile) {
    for (const std::string& name : {std::string("out.tsv"), std::string(250, 'o') + ".tsv"}) {
        testing::TempDir dir;
        std::string temporary;  // as the write names it
        writeAtomically(File(dir.file(name)), [&](const ByteSink& sink) {
            sink("first\n");
            temporary = namesIn(dir.path()).front();
        });
        const std::string stem = temporary.substr(0, temporary.size() - 6);  // ".<name>.kelvo-"
        for (const char* stale : {"Ab3xYz", "000000", "zzzzzz"}) dir.write(stem + stale, "stale");
        // Not its temporaries: too short, too long (where the folder takes it), a foreign character,
        // not hidden, another file's; and a live one and a link, which have the right names.
        std::vector<std::string> expected = {stem + "Ab3xY", stem + "Ab3xY!", stem.substr(1) + "Ab3xYz",
                                             ".other.tsv.kelvo-Ab3xYz"};
        if (stem.size() + 7 <= 255) expected.push_back(stem + "Ab3xYz7");
        for (const std::string& other : expected) dir.write(other, "keep");
        expected.push_back(stem + "live00");
        dir.write(expected.back(), "keep");
        expected.push_back(stem + "link00");
        std::filesystem::create_symlink(dir.file(name), dir.path() / expected.back());
        const int live = ::open(dir.file(stem + "live00").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(live, LOCK_EX), 0);  // a write in progress holds its temporary so

        writeBytesAtomically(File(dir.file(name)), "second\n");
        ::close(live);
        std::vector<std::string> left = namesIn(dir.path(), name);
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected) << name.size();
        EXPECT_EQ(testing::TempDir::read(dir.file(name)), "second\n");
    }
}

// SIGINT and SIGTERM sent to a process in the middle of a write remove its temporary; the process still
// ends by the signal, and the old file stays.
TEST(WriteAtomically, AnEndingSignalRemovesTheTemporaryOfTheWriteInProgress) {
    for (const int signal : {SIGINT, SIGTERM}) {
        testing::TempDir dir;
        const std::string target = dir.write("out.tsv", "old\n");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            writeAtomically(File(target), [&](const ByteSink& sink) {
                sink("part of the new text");
                static_cast<void>(::write(ready[1], "x", 1));
                for (;;) ::pause();
            });
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(entriesIn(dir.path()), 2u);  // the temporary is there while the write goes on
        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.tsv"}) << signal;
        EXPECT_EQ(testing::TempDir::read(target), "old\n");
    }
}

}  // namespace
}  // namespace kelvo
