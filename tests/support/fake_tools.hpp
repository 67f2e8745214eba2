#pragma once

#include <filesystem>
#include <string>

namespace test {

// A folder put first on PATH for one test, holding shell scripts that stand in for tools.
struct FakeTools {
    FakeTools();
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // An executable script `name` with the given shell body.
    void script(const std::string& name, const std::string& body, bool executable = true) const;
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

    std::filesystem::path dir;
    std::string saved_path;
};

}  // namespace test
