/*
 * Checks how a path splits into parent, name, stem and extension, and how a path is put under a
 * new parent by joining text.
 */
#include "core/path.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(FileExtension, NameAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        const char* stem;
        const char* extension;
    };
    // Only the last dot of the name counts, so the dot in "dir.v2" gives "noext" no extension.
    for (const Case& c : {
             Case{"dir/report.tar.xlsx", "report.tar.xlsx", "report.tar", "xlsx"},
             Case{"dir.v2/BOOK.XLSX", "BOOK.XLSX", "BOOK", "XLSX"},
             Case{"dir.v2/noext", "noext", "noext", ""},
             Case{"ends.", "ends.", "ends", ""},
             // One path model, the platform's: a backslash is part of a name, as it is to the file system.
             Case{"a\\b.csv", "a\\b.csv", "a\\b", "csv"},
             Case{"dir/", "", "", ""},
         }) {
        File file(c.path);
        EXPECT_EQ(getName(file), c.name) << c.path;
        EXPECT_EQ(getName(file, false), c.stem) << c.path;
        EXPECT_EQ(getExtension(file), c.extension) << c.path;
        // The parts must add up to the path again. Without a directory the parent is ".", so
        // "ends." comes back as "./ends.". The leading 'd' marks the rows that have a directory;
        // new rows must keep to that.
        EXPECT_EQ(file.parentPath() + "/" + getName(file), c.path[0] == 'd' ? c.path : std::string("./") + c.path)
            << c.path;
    }
}

TEST(FileExtension, WithParentJoinsWithoutNormalising) {
    EXPECT_EQ(withParent(File("Klanten 13-09.xlsx"), "/srv/data/2022-09-22").path(),
              "/srv/data/2022-09-22/Klanten 13-09.xlsx");
    EXPECT_EQ(withParent(File("x.tsv"), "a/").path(), "a//x.tsv");
    EXPECT_EQ(withParent(File("../x.tsv"), "a").path(), "a/../x.tsv");
}

}  // namespace
}  // namespace kelvo
