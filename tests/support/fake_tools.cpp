/*
 * Gives a test a temporary folder as its whole PATH, so commands looked up there resolve to the
 * scripts written into it or to a few linked system tools. The constructor changes the
 * process-wide environment and the destructor sets the saved value again, so objects whose
 * lifetimes overlap must be destroyed in reverse order.
 */
#include "support/fake_tools.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace test {

FakeTools::FakeTools() {
    char tmpl[] = "/tmp/sa-tools-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    // Only the fakes and the few tools their scripts use: a real tool of the same name must not
    // be found.
    for (const char* tool : {"sh", "cat", "sleep", "head", "tr", "printf"})
        for (const char* bin : {"/usr/bin/", "/bin/"})
            if (std::filesystem::exists(std::string(bin) + tool)) {
                std::filesystem::create_symlink(std::string(bin) + tool, dir / tool);
                // One link per tool: where both folders have it, a second create_symlink of the
                // same name would throw.
                break;
            }
    ::setenv("PATH", dir.string().c_str(), 1);
}

FakeTools::~FakeTools() {
    ::setenv("PATH", saved_path.c_str(), 1);
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void FakeTools::script(const std::string& name, const std::string& body, bool executable) const {
    // Starting in the folder lets the body reach files of write() and read() by bare name.
    write(name, "#!/bin/sh\ncd '" + dir.string() + "'\n" + body + "\n");
    std::filesystem::permissions(dir / name, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
}

void FakeTools::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string FakeTools::read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace test
