/*
 * Gives a test its own randomly named directory, with helpers that write and read files as raw
 * bytes, and removes it in the destructor.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kelvo::testing {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("kelvo-test-" + std::to_string(random()));
        // Returns false when the directory already exists, so a taken name leads to another
        // attempt; other errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            _path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With an error code, a filesystem error is not thrown out of the destructor.
    std::filesystem::remove_all(_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    std::string path = file(name);
    // Lets `name` hold subdirectories, as in "a/b.txt".
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string TempDir::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kelvo::testing
