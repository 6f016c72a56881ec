#include "core/path.h"

#include "core/text.h"

namespace kelvo {

std::string getName(const File& file, bool withExtension) {
    const std::string& path = file.path();
    // The platform's rule, as File::parentPath follows it: a backslash is part of a POSIX name.
    const std::size_t at = path.rfind(kPlatformPathSeparator);
    std::string name = at == std::string::npos ? path : path.substr(at + 1);
    return withExtension ? name : beforeLast(name);
}

std::string getExtension(const File& file) {
    std::string name = getName(file);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

File withParent(const File& file, const std::string& directory) {
    return File(directory + kPlatformPathSeparator + file.path());
}

}  // namespace kelvo
