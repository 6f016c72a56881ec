// Reading one large deflated entry: ZipArchive (libdeflate over the raw stream) against libzip's
// own streaming inflate (zlib) into a buffer of the same size, with (argument 1) or without the
// transparent-huge-page advice that ZipArchive gives its buffers.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/zip_archive.h"

namespace {

// About 60 MB of worksheet-like XML that deflates roughly as real worksheets do.
std::string worksheetXml() {
    std::string xml = "<worksheet><sheetData>";
    std::uint32_t x = 1;
    // The size is checked between rows only, so the text ends a little above 60 million bytes and
    // always with a complete row.
    for (int row = 1; xml.size() < 60'000'000; ++row) {
        xml += "<row r=\"" + std::to_string(row) + "\">";
        for (char column = 'A'; column <= 'L'; ++column) {
            // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the same
            // values come out on each run and platform.
            x = x * 1103515245u + 12345u;
            xml += "<c r=\"";
            xml += column;
            // The low bits of such a generator repeat after short periods, so both numbers come
            // from higher ones. The first step gives x = 1103527590, and cell A1 gets s="0" and
            // the value 10654.
            xml += std::to_string(row) + "\" s=\"" + std::to_string((x >> 28) % 4) + "\"><v>" +
                   std::to_string((x >> 8) % 100000) + "</v></c>";
        }
        xml += "</row>";
    }
    return xml + "</sheetData></worksheet>";
}

const std::string& archiveBytes() {
    // Built on the first call and then shared by both benchmarks, so they read the same bytes; the
    // reference stays valid until the program ends.
    static const std::string bytes = [] {
        const std::string xml = worksheetXml();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
        zip_source_keep(target);
        zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
        zip_source_t* data = zip_source_buffer_create(xml.data(), xml.size(), 0, &error);
        if (za == nullptr || data == nullptr || zip_file_add(za, "xl/worksheets/sheet1.xml", data, 0) < 0 ||
            zip_close(za) != 0) {
            throw std::runtime_error("cannot build the benchmark archive");
        }
        zip_stat_t st;
        zip_source_stat(target, &st);
        std::string result(st.size, '\0');
        zip_source_open(target);
        zip_source_read(target, result.data(), result.size());
        zip_source_close(target);
        zip_source_free(target);
        return result;
    }();
    return bytes;
}

void BM_ZipArchiveRead(benchmark::State& state) {
    const kelvo::ZipArchive archive(archiveBytes());
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string entry = archive.readRequired("xl/worksheets/sheet1.xml");
        size = entry.size();
        benchmark::DoNotOptimize(entry.data());
    }
    // The rate counts inflated bytes, as in the libzip benchmark, which makes the two comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["compressed_MB"] = static_cast<double>(archiveBytes().size()) / 1e6;
    state.counters["entry_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ZipArchiveRead)->Unit(benchmark::kMillisecond);

void BM_LibzipInflate(benchmark::State& state) {
    const std::string& bytes = archiveBytes();
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    zip_stat_t st;
    zip_stat_index(za, 0, 0, &st);
    const bool hugePages = state.range(0) != 0;
    for (auto _ : state) {
        std::string entry;
        // Allocates without writing to the memory. The advice has to come between this and the
        // resize below, which fills the buffer with zeros and so brings its pages in.
        entry.reserve(st.size);
        if (hugePages) {
            // madvise wants a page-aligned start, so the address is rounded up to a multiple of
            // 4096: 0x1010 becomes 0x2000. That moves it by at most 4095 bytes, and taking 8192
            // off the length keeps the range inside the buffer.
            madvise(reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(entry.data()) + 4095) & ~4095ul),
                    st.size - 8192, MADV_HUGEPAGE);
        }
        entry.resize(st.size);
        zip_file_t* file = zip_fopen_index(za, 0, 0);
        std::size_t done = 0;
        zip_int64_t n = 0;
        // A read may return less than was asked for, so it repeats until the buffer is full (a
        // request for 0 bytes returns 0) or an error gives a negative count.
        while ((n = zip_fread(file, entry.data() + done, entry.size() - done)) > 0) {
            done += static_cast<std::size_t>(n);
        }
        char probe = 0;  // reaching the end makes libzip check the CRC
        if (n < 0 || zip_fread(file, &probe, 1) != 0 || done != entry.size()) {
            state.SkipWithError("libzip read failed");
        }
        zip_fclose(file);
        benchmark::DoNotOptimize(entry.data());
    }
    // Closes without writing anything, and releases the source that the archive took over.
    zip_discard(za);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * st.size));
}
BENCHMARK(BM_LibzipInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
