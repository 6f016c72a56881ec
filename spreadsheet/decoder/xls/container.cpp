#include "spreadsheet/decoder/xls/container.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/limits.h"
#include "core/text.h"
#include "kelvo/error.h"

namespace kelvo {
namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// libgsf tells of a damaged container in GLib's log too (under "libgsf:msole" and under no domain),
// besides the error it returns. The library prints nothing of its own, so what it logs during a read
// on this thread is kept and added to the error that follows, or dropped when the read succeeds.
// GLib's default handler is replaced once, chained: messages of any other moment or thread go on to
// the handler that was there before, and a program's own handler for a domain still takes that
// domain's messages, as GLib gives them.
thread_local std::string* gCapturedLog = nullptr;
GLogFunc gPreviousLogHandler = nullptr;  // GLib does not give back the user data it was set with

void captureLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (gCapturedLog == nullptr) {
        gPreviousLogHandler(domain, level, message, nullptr);
        return;
    }
    std::string& log = *gCapturedLog;
    if (!log.empty()) log += "; ";
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) log += *c == '\n' ? ' ' : *c;
}

void initialiseGsf() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        gPreviousLogHandler = g_log_set_default_handler(captureLog, nullptr);
        if (gPreviousLogHandler == nullptr) gPreviousLogHandler = g_log_default_handler;
    });
}

// Keeps what libgsf logs while it lives, on this thread.
class LogCapture {
public:
    LogCapture() : _outer(gCapturedLog) { gCapturedLog = &_log; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { gCapturedLog = _outer; }

    // The message of an error, with what was logged before it.
    Error error(const std::string& message, ErrorCode code = ErrorCode::damaged) const {
        return Error(code, _log.empty() ? message : message + " (libgsf: " + _log + ")");
    }

private:
    std::string* _outer;
    std::string _log;
};

// Owns a GObject reference.
template <typename T>
struct GObjectRef {
    T* object = nullptr;
    explicit GObjectRef(T* o) : object(o) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (object != nullptr) g_object_unref(object);
    }
};

// The name of the child whose name equals `wanted` in any case: stream names of compound documents
// are compared without case.
std::optional<int> childIndex(GsfInfile* root, std::string_view wanted) {
    const int count = gsf_infile_num_children(root);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(root, i);
        if (name != nullptr && equalsIgnoreCase(name, wanted)) return i;
    }
    return std::nullopt;
}

}  // namespace

bool isCompoundDocument(std::string_view bytes) noexcept {
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

std::optional<std::string> oldBiffFileKind(std::string_view bytes) {
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                     (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    if (bytes.size() < 8) return std::nullopt;
    const unsigned type = u16(0);
    const unsigned length = u16(2);
    // The BOF of BIFF2 holds 4 bytes, those of BIFF3 and BIFF4 6; a few more are allowed for.
    if ((type != 0x0009 && type != 0x0209 && type != 0x0409) || length < 4 || length > 16 || bytes.size() < 4 + length)
        return std::nullopt;
    const int version = type == 0x0009 ? 2 : type == 0x0209 ? 3 : 4;
    const unsigned substream = u16(6);
    const char* what = substream == 0x0010   ? "worksheet"
                       : substream == 0x0020 ? "chart"
                       : substream == 0x0040 ? "macro sheet"
                       : substream == 0x0100 ? "workbook"
                                             : "file";
    return "an Excel " + std::to_string(version) + " " + what + " (BIFF" + std::to_string(version) + ")";
}

XlsWorkbookStream readXlsWorkbookStream(std::string_view file) {
    initialiseGsf();
    const LogCapture log;
    GObjectRef<GsfInput> source(
        gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()), static_cast<gsf_off_t>(file.size()), FALSE));
    if (source.object == nullptr) throw log.error("compound document: cannot be opened");
    GError* error = nullptr;
    GObjectRef<GsfInfile> root(gsf_infile_msole_new(source.object, &error));
    if (root.object == nullptr) {
        std::string reason = error != nullptr && error->message != nullptr ? error->message : "not readable";
        if (error != nullptr) g_error_free(error);
        throw log.error("compound document: " + reason);
    }
    std::optional<int> index;
    std::string name;
    for (const char* candidate : {"Workbook", "Book"}) {
        if ((index = childIndex(root.object, candidate))) {
            name = candidate;
            break;
        }
    }
    if (!index) {
        if (childIndex(root.object, "EncryptedPackage"))
            throw log.error("compound document: an encrypted workbook (\"EncryptedPackage\"), which is not read",
                            ErrorCode::encrypted);
        throw log.error("compound document: no \"Workbook\" or \"Book\" stream");
    }
    GObjectRef<GsfInput> stream(gsf_infile_child_by_index(root.object, *index));
    if (stream.object == nullptr) throw log.error("compound document: stream \"" + name + "\" cannot be opened");
    const gsf_off_t size = gsf_input_size(stream.object);
    // A stream is made of the file's own sectors, so a size beyond the file is a lie, refused before
    // anything is allocated for it.
    if (size < 0 || static_cast<std::uint64_t>(size) > file.size()) {
        throw log.error("compound document: stream \"" + name + "\" declares " + std::to_string(size) +
                        " bytes, more than the file's " + std::to_string(file.size()));
    }
    if (static_cast<std::uint64_t>(size) > limits::kMaxEntryBytes) {
        throw log.error("compound document: stream \"" + name + "\" of " + std::to_string(size) +
                            " bytes exceeds the limit of " + std::to_string(limits::kMaxEntryBytes) + " bytes",
                        ErrorCode::limitExceeded);
    }
    XlsWorkbookStream result{name, std::string(static_cast<std::size_t>(size), '\0')};
    if (size > 0 && gsf_input_read(stream.object, static_cast<std::size_t>(size),
                                   reinterpret_cast<guint8*>(result.bytes.data())) == nullptr) {
        throw log.error("compound document: stream \"" + name + "\" runs past the file or its sector chain is damaged");
    }
    return result;
}

}  // namespace kelvo
