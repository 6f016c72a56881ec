/*
 * Gives the directory of a file's path, "." for a bare name.
 */
#include "kelvo/file.h"

#include <filesystem>

namespace kelvo {

std::string File::parentPath() const {
    std::string parent = std::filesystem::path(_path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

}  // namespace kelvo
