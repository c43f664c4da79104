#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it; through
// std::filesystem only, so tests that use it build for every platform.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cd::test {

class PortableTempFolder {
public:
    explicit PortableTempFolder(const std::string& prefix = "cd-test") {
        namespace fs = std::filesystem;
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (;;) {
            path_ = fs::temp_directory_path() /
                    (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
            std::error_code error;
            if (fs::create_directory(path_, error) || error)
                break;
        }
    }
    ~PortableTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PortableTempFolder(const PortableTempFolder&) = delete;
    PortableTempFolder& operator=(const PortableTempFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A test's fixture file, byte for byte.
inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace cd::test
