// A fresh folder of its own under the system temp folder, removed with its contents.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace quillnest::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("quillnest-shell-test-" + std::to_string(rd()) +
                                                          std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quillnest::testing
