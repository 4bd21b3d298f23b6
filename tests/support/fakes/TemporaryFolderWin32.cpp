/*
 * Makes a folder named after the process id and a running number, and deletes it with its contents
 * on destruction.
 */
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "fakes/TemporaryFolder.h"

// In the account's temporary folder, as "<temp>\tovarin-<tag>-<n>".
TemporaryFolder::TemporaryFolder(const std::string& tag) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    static unsigned made = 0;
    for (int tries = 0; tries < 100; ++tries) {
        const std::filesystem::path candidate =
            base / ("tovarin-" + tag + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(++made));
        // False without an error when the name is already taken, say by a leftover of an earlier
        // process with the same id; the next number is then tried. After 100 tries the folder
        // stays "".
        if (std::filesystem::create_directory(candidate, error)) {
            folder = candidate.u8string();
            return;
        }
    }
}

TemporaryFolder::~TemporaryFolder() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(folder), ignored);
}
