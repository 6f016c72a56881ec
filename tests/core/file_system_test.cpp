#include "core/file_system.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelvo
