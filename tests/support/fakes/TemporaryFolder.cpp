/*
 * Lets mkdtemp make a folder with a unique name and deletes it on destruction.
 */
#include "fakes/TemporaryFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

TemporaryFolder::TemporaryFolder(const std::string& tag) {
    const std::string pattern = "/tmp/tovarin-" + tag + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) folder = name.data();
}

TemporaryFolder::~TemporaryFolder() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
