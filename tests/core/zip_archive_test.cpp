#include "core/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/zip_builder.h"

namespace kelvo {
namespace {

using test::makeZip;
using test::makeZipEntries;
using test::patchZipEntry;
using test::ZipField;

// Mixed bytes that deflate well but not trivially, so corrupt input is caught by the decompressor
// or the CRC rather than by chance.
std::string sampleBytes(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>("<row r=\"1\"><c>42</c></row>\r\n\0\xff"[(x >> 16) % 30]);
    }
    return s;
}

// The entry read piece by piece; every piece but the last is full.
std::string streamed(const ZipArchive& archive, std::string_view name, std::size_t pieceBytes) {
    std::string whole;
    bool short_piece = false;
    const bool found = archive.readChunks(
        name,
        [&](std::string_view piece) {
            EXPECT_FALSE(short_piece) << "a short piece before the last";
            EXPECT_FALSE(piece.empty());
            short_piece = piece.size() < pieceBytes;
            whole += piece;
        },
        pieceBytes);
    EXPECT_TRUE(found) << name;
    return whole;
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ZipArchiveTest, FindsEntriesByTheirExactRawName) {
    std::string zip = makeZipEntries({
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", ZIP_CM_STORE},
        {"xl/workbook.xml", "<workbook/>"},
        {"Content.xml", "upper"},
        {"content.xml", "lower"},
        {"xl/", ""},
        {"cafX.xml", "cp437 name"},
        {"caf\xc3\xa9.xml", "utf-8 name"},
        {"xl/workbook.xmX", "duplicate"},
    });
    // libzip would refuse to add these names: it reads "caf\x82.xml" through CP437 as "café.xml",
    // which the next entry already has, and the last one is a plain duplicate.
    test::renameZipEntry(zip, "cafX.xml", "caf\x82.xml");
    test::renameZipEntry(zip, "xl/workbook.xmX", "xl/workbook.xml");
    const ZipArchive archive(zip);

    EXPECT_EQ(archive.names(), (std::vector<std::string>{"mimetype", "xl/workbook.xml", "Content.xml", "content.xml",
                                                         "xl/", "caf\x82.xml", "caf\xc3\xa9.xml", "xl/workbook.xml"}));
    struct Case {
        std::string name;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"xl/workbook.xml", "<workbook/>"},  // the first of two equal names
        {"content.xml", "lower"},
        {"Content.xml", "upper"},
        // Part names compare without regard to ASCII case, "\\" standing for "/", when no name is exact:
        // the first such entry wins.
        {"CONTENT.XML", "upper"},
        {"XL\\WORKBOOK.xml", "<workbook/>"},
        {"caf\xc3\x89.xml", std::nullopt},  // "É" for "é": only ASCII letters fold
        {"workbook.xml", std::nullopt},     // no directory stripping
        {"/xl/workbook.xml", std::nullopt},
        {"xl/workbook.xml ", std::nullopt},
        {"xl/", ""},
        {"xl", std::nullopt},
        {"caf\x82.xml", "cp437 name"},
        {"caf\xc3\xa9.xml", "utf-8 name"},
        {std::string("mimetype\0x", 10), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive.contains(c.name), c.content.has_value());
        EXPECT_EQ(archive.read(c.name), c.content);
    }
}

TEST(ZipArchiveTest, ReadsStoredAndDeflatedEntries) {
    const std::string contents[] = {"", "x", sampleBytes(100'000), std::string(3'000'000, 'a')};
    for (const bool deflate : {false, true}) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const std::string& content : contents) {
            entries.emplace_back("part" + std::to_string(entries.size()), content);
        }
        const ZipArchive archive(makeZip(entries, deflate));
        for (const auto& [name, content] : entries) {
            SCOPED_TRACE(name + (deflate ? " deflated" : " stored"));
            EXPECT_EQ(archive.readRequired(name), content);
            // Taken out and inflated on another thread, into a buffer of its own or one given.
            for (const bool given : {false, true}) {
                std::optional<ZipArchive::PackedEntry> packed = archive.pack(name);
                ASSERT_TRUE(packed.has_value());
                ASSERT_EQ(packed->size(), content.size());
                std::string inflated(content.size(), 'z');
                std::thread([&] {
                    if (given)
                        std::move(*packed).inflateInto(inflated.data());
                    else
                        inflated = std::move(*packed).inflate();
                }).join();
                EXPECT_EQ(inflated, content);
            }
            for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
                if (piece == 1 && content.size() > 100'000) continue;
                EXPECT_EQ(streamed(archive, name, piece), content) << piece;
            }
        }
    }
}

TEST(ZipArchiveTest, MissingEntry) {
    ZipArchive archive(makeZip({{"a.xml", "a"}}));
    EXPECT_EQ(archive.read("b.xml"), std::nullopt);
    EXPECT_FALSE(archive.openEntry("b.xml"));
    EXPECT_FALSE(archive.readChunks("b.xml", [](std::string_view) { ADD_FAILURE(); }));
    EXPECT_EQ(errorOf([&] { (void)archive.readRequired("b.xml"); }), "missing part 'b.xml'");

    const ZipArchive moved(std::move(archive));
    EXPECT_EQ(moved.readRequired("a.xml"), "a");
}

TEST(ZipArchiveTest, RejectsBytesThatAreNotAnArchive) {
    const std::string zip = makeZip({{"a.xml", sampleBytes(1000)}});
    const std::string inputs[] = {
        "",
        "PK",
        "not a zip archive at all, just some text long enough to hold a directory record",
        zip.substr(0, zip.size() / 2),
        zip.substr(0, zip.size() - 1),
        zip.substr(30),  // local header cut away: directory offsets point past the data
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        const std::string error = errorOf([&] { ZipArchive archive(input); });
        EXPECT_TRUE(error.starts_with("cannot open ZIP archive: ")) << error;
    }
    EXPECT_EQ(errorOf([] { ZipArchive archive(""); }), "cannot open ZIP archive: Not a zip archive");
}

TEST(ZipArchiveTest, RefusesDamagedOrUnsupportedEntries) {
    const std::string data = sampleBytes(20'000);
    struct Case {
        const char* what;
        bool deflate;
        std::function<void(std::string&)> damage;
        std::string error;
    };
    auto flipDataByte = [](std::size_t at) {
        return [at](std::string& zip) { zip[test::zipEntryDataOffset(zip, "bad.xml") + at] ^= 0x55; };
    };
    auto patch = [](ZipField field, std::uint32_t value) {
        return [field, value](std::string& zip) { patchZipEntry(zip, "bad.xml", field, value); };
    };
    // The deflated stream loses its last bytes: its end is missing, and maybe some of its content.
    auto cutStream = [](std::uint32_t bytes) {
        return [bytes](std::string& zip) {
            const std::size_t header = zip.rfind("PK\x03\x04", test::zipEntryDataOffset(zip, "bad.xml"));
            std::uint32_t stored = 0;
            for (int i = 3; i >= 0; --i) stored = stored << 8 | static_cast<unsigned char>(zip[header + 18 + i]);
            patchZipEntry(zip, "bad.xml", ZipField::compressedSize, stored - bytes);
        };
    };
    const Case cases[] = {
        {"stored, CRC field", false, patch(ZipField::crc, 0x12345678), "CRC mismatch"},
        {"deflated, CRC field", true, patch(ZipField::crc, 0x12345678), "CRC mismatch"},
        {"stored, data byte", false, flipDataByte(5000), "CRC mismatch"},
        // Whatever the damage to a deflated stream is called, the streamed reading calls it the same.
        {"deflated, data byte", true, flipDataByte(2), ""},
        {"deflated, last byte cut", true, cutStream(1), ""},
        {"deflated, last two bytes cut", true, cutStream(2), ""},
        {"deflated, last eight bytes cut", true, cutStream(8), ""},
        {"unknown method", false, patch(ZipField::method, 77), "compression method 77 is not supported"},
        {"declared size too small", true, patch(ZipField::uncompressedSize, 19'999),
         "decompresses to more than its declared 19999 bytes"},
        {"declared size too large", true, patch(ZipField::uncompressedSize, 20'001),
         "decompresses to 20000 bytes, declared 20001"},
        {"stored sizes differ", false, patch(ZipField::uncompressedSize, 20'001), "inconsistent sizes"},
        {"compressed size beyond the file", true, patch(ZipField::compressedSize, 10'000'000), "inconsistent sizes"},
        {"implausible expansion", true, patch(ZipField::uncompressedSize, 0x7FFFFFFF), "inconsistent sizes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = makeZip({{"good.xml", "fine"}, {"bad.xml", data}}, c.deflate);
        c.damage(zip);
        const ZipArchive archive(zip);
        const std::string error = errorOf([&] { (void)archive.read("bad.xml"); });
        EXPECT_TRUE(error.starts_with("ZIP entry 'bad.xml': ")) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Taken out, the entry fails as it is taken or as it is inflated, with the same message.
        EXPECT_EQ(errorOf([&] { (void)std::move(*archive.pack("bad.xml")).inflate(); }), error);
        EXPECT_EQ(errorOf([&] {
                      std::optional<ZipArchive::PackedEntry> packed = archive.pack("bad.xml");
                      std::string buffer(static_cast<std::size_t>(packed->size()), '\0');
                      std::move(*packed).inflateInto(buffer.data());
                  }),
                  error);
        // Streamed in pieces of any size, the same checks fail with the same message, before the
        // entry's last bytes are handed over.
        for (const std::size_t pieceBytes : {std::size_t{7}, std::size_t{1000}, data.size()}) {
            SCOPED_TRACE(pieceBytes);
            std::size_t handedOver = 0;
            EXPECT_EQ(errorOf([&] {
                          (void)archive.readChunks(
                              "bad.xml", [&](std::string_view piece) { handedOver += piece.size(); }, pieceBytes);
                      }),
                      error);
            EXPECT_LT(handedOver, data.size());
        }
        EXPECT_EQ(archive.readRequired("good.xml"), "fine");  // the archive stays usable
        EXPECT_EQ(streamed(archive, "good.xml", 3), "fine");
    }
}

// One final deflate block with code tables of its own, holding `text` as literals: literals 0 to 254
// coded in 8 bits, 255 and the block end in 9, and `distanceCodes` distance codes of 5 bits (the
// header has room for 32; 30 are used).
std::string deflateWithDistanceCodes(std::string_view text, unsigned distanceCodes) {
    std::string out;
    unsigned filled = 0;
    auto put = [&](unsigned value, unsigned bits) {  // the least significant bit first
        for (unsigned i = 0; i < bits; ++i, ++filled) {
            if (filled % 8 == 0) out += '\0';
            out.back() = static_cast<char>(out.back() | ((value >> i) & 1) << (filled % 8));
        }
    };
    auto putCode = [&](unsigned code, unsigned bits) {  // Huffman codes: the most significant bit first
        for (unsigned i = bits; i-- > 0;) put(code >> i, 1);
    };
    put(1, 1);                  // final block
    put(2, 2);                  // with code tables
    put(0, 5);                  // 257 literal and length codes
    put(distanceCodes - 1, 5);  //
    put(6, 4);                  // 10 code length codes, in their order 16 17 18 0 8 7 9 6 10 5
    for (const unsigned length : {0, 0, 0, 0, 1, 0, 2, 0, 0, 2}) put(length, 3);
    // Code lengths 8, 5 and 9 are coded 0, 10 and 11.
    for (unsigned i = 0; i < 255; ++i) putCode(0, 1);
    putCode(3, 2);
    putCode(3, 2);
    for (unsigned i = 0; i < distanceCodes; ++i) putCode(2, 2);
    for (const char c : text) {
        const auto literal = static_cast<unsigned char>(c);
        literal == 255 ? putCode(510, 9) : putCode(literal, 8);
    }
    putCode(511, 9);  // block end
    return out;
}

// Whatever the inflaters think of a stream, whole and streamed readings give the same bytes or the
// same error: zlib refuses more than 30 distance codes, libdeflate need not.
TEST(ZipArchiveTest, StreamedEntriesReadAsWholeOnesWhereInflatersDisagree) {
    const std::string text = sampleBytes(3000);
    for (const unsigned distanceCodes : {30u, 31u, 32u}) {
        SCOPED_TRACE(distanceCodes);
        std::string zip = makeZip({{"odd.xml", deflateWithDistanceCodes(text, distanceCodes)}}, /*deflate=*/false);
        patchZipEntry(zip, "odd.xml", ZipField::method, ZIP_CM_DEFLATE);
        patchZipEntry(zip, "odd.xml", ZipField::uncompressedSize, static_cast<std::uint32_t>(text.size()));
        patchZipEntry(zip, "odd.xml", ZipField::crc,
                      static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
        const ZipArchive archive(zip);
        std::string whole;
        const std::string error = errorOf([&] { whole = archive.readRequired("odd.xml"); });
        for (const std::size_t pieceBytes : {std::size_t{7}, std::size_t{1000}, text.size()}) {
            SCOPED_TRACE(pieceBytes);
            std::string pieces;
            EXPECT_EQ(errorOf([&] {
                          (void)archive.readChunks(
                              "odd.xml", [&](std::string_view piece) { pieces += piece; }, pieceBytes);
                      }),
                      error);
            if (error == "(no error)") {
                EXPECT_EQ(pieces, text);
            }
        }
    }
}

TEST(ZipArchiveTest, RefusesEncryptionAndOtherMethodsThatLibzipCouldRead) {
    struct Case {
        test::ZipEntrySpec entry;
        std::string error;
    };
    const Case cases[] = {
        {{"aes.xml", "secret text", ZIP_CM_DEFLATE, ZIP_EM_AES_256}, "encrypted entries are not supported"},
        {{"pkware.xml", "secret text", ZIP_CM_STORE, ZIP_EM_TRAD_PKWARE}, "encrypted entries are not supported"},
        {{"bzip2.xml", sampleBytes(1000), ZIP_CM_BZIP2, ZIP_EM_NONE}, "compression method 12 is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        if (!zip_encryption_method_supported(c.entry.encryption, 1) ||
            !zip_compression_method_supported(c.entry.method, 1)) {
            continue;  // this libzip build cannot write such an entry
        }
        const ZipArchive archive(makeZipEntries({c.entry}));
        EXPECT_EQ(errorOf([&] { (void)archive.read(c.entry.name); }), "ZIP entry '" + c.entry.name + "': " + c.error);
        EXPECT_EQ(errorOf([&] { (void)archive.openEntry(c.entry.name); }),
                  "ZIP entry '" + c.entry.name + "': " + c.error);
    }
}

TEST(ZipArchiveTest, BoundsTheDecompressedSize) {
    const std::string zip = makeZip({{"fits.xml", std::string(1000, 'a')}, {"bomb.xml", std::string(1001, 'a')}});
    const ZipArchive archive(zip, 1000);
    EXPECT_EQ(archive.readRequired("fits.xml").size(), 1000u);
    EXPECT_EQ(errorOf([&] { (void)archive.read("bomb.xml"); }),
              "ZIP entry 'bomb.xml': declared size of 1001 bytes exceeds the limit of 1000 bytes");

    // A bomb that declares a harmless size is stopped at that size.
    std::string lying = makeZip({{"bomb.xml", std::string(5'000'000, 'a')}});
    patchZipEntry(lying, "bomb.xml", ZipField::uncompressedSize, 1000);
    const std::string error = errorOf([&] { (void)ZipArchive(lying, 1000).read("bomb.xml"); });
    EXPECT_EQ(error, "ZIP entry 'bomb.xml': decompresses to more than its declared 1000 bytes");
    std::size_t handedOver = 0;
    const ZipArchive lyingArchive(lying, 1000);
    EXPECT_EQ(errorOf([&] {
                  (void)lyingArchive.readChunks(
                      "bomb.xml", [&](std::string_view piece) { handedOver += piece.size(); }, 256);
              }),
              error);
    EXPECT_LT(handedOver, 1000u);
    EXPECT_EQ(errorOf([&] { (void)archive.openEntry("bomb.xml"); }),
              "ZIP entry 'bomb.xml': declared size of 1001 bytes exceeds the limit of 1000 bytes");
}

}  // namespace
}  // namespace kelvo
