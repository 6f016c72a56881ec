#include "core/path.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(FileExtension, PathSeparatorFollowsWhatThePathUses) {
    struct Case {
        const char* path;
        char platform;
        const char* separator;
    };
    for (const Case& c : {Case{"a/b.xlsx", '/', "/"}, Case{"C:\\data\\b.xlsx", '/', "\\"}, Case{"a/b\\c", '/', "\\"},
                          Case{"C:\\data\\b.xlsx", '\\', "\\"}, Case{"a/b.xlsx", '\\', "/"}, Case{"plain", '\\', "\\"},
                          Case{"plain", '/', "/"}}) {
        EXPECT_EQ(getPathSeparator(File(c.path), c.platform), c.separator) << c.path;
    }
}

TEST(FileExtension, NameAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        const char* stem;
        const char* extension;
    };
    for (const Case& c : {
             Case{"dir/report.tar.xlsx", "report.tar.xlsx", "report.tar", "xlsx"},
             Case{"dir.v2/BOOK.XLSX", "BOOK.XLSX", "BOOK", "XLSX"},
             Case{"dir.v2/noext", "noext", "noext", ""},
             Case{"ends.", "ends.", "ends", ""},
             Case{"C:\\Users\\a.b\\Klanten 13-09.xlsx", "Klanten 13-09.xlsx", "Klanten 13-09", "xlsx"},
             Case{"dir/", "", "", ""},
         }) {
        File file(c.path);
        EXPECT_EQ(getName(file), c.name) << c.path;
        EXPECT_EQ(getName(file, false), c.stem) << c.path;
        EXPECT_EQ(getExtension(file), c.extension) << c.path;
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
