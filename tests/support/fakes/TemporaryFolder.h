#pragma once

#include <string>

// A folder of its own under /tmp (on Windows, the account's temporary
// folder) for one test, removed with all it holds when the test ends.
class TemporaryFolder {
public:
    // "/tmp/tovarin-<tag>-XXXXXX"; path() is "" when the system would not make one.
    explicit TemporaryFolder(const std::string& tag);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return folder; }
    // `name` within the folder.
    std::string operator/(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};
