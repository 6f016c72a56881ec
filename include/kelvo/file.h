#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo {

// A file named by its path text. Kept as the text it was given: no normalisation, so the path
// helpers see exactly what the caller wrote.
class File {
public:
    File() = default;
    explicit File(std::string path) : _path(std::move(path)) {}

    const std::string& path() const noexcept { return _path; }

    // The directory part by the platform's path rules; "." when the path has none.
    std::string parentPath() const;

    friend bool operator==(const File&, const File&) = default;

private:
    std::string _path;
};

// Receives the bytes of a text piece by piece, in order.
using ByteSink = std::function<void(std::string_view bytes)>;

// The separator of this platform's paths.
inline constexpr char kPlatformPathSeparator = '/';

}  // namespace kelvo
