#include "core/path.h"

#include "core/text.h"

namespace kelvo {

std::string getPathSeparator(const File& file, char platformSeparator) {
    const std::string& path = file.path();
    if (path.find('\\') != std::string::npos && platformSeparator != '\\') return "\\";
    if (path.find('/') != std::string::npos && platformSeparator != '/') return "/";
    return std::string(1, platformSeparator);
}

std::string getName(const File& file, bool withExtension) {
    const std::string& path = file.path();
    std::string separator = getPathSeparator(file);
    std::size_t at = path.rfind(separator);
    std::string name = at == std::string::npos ? path : path.substr(at + separator.size());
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
