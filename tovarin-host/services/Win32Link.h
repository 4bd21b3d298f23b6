#pragma once

#include <cstddef>
#include <string>

// A symbolic link on Windows's disk (an NTFS reparse point of the symlink
// kind), read as readlink reads one: the path it names, whether or not that
// exists. Junctions and other reparse points are not links here.
class Win32Link {
public:
    // The path the link at `path` names, made absolute from the link's folder
    // when it is relative; false when `path` is no symbolic link.
    static bool target(const std::string& path, std::string& to);

    // The path named by the reparse data of a symbolic link (what
    // FSCTL_GET_REPARSE_POINT gives), and whether it is relative to the
    // link's folder; false for data of any other kind or cut short.
    static bool parse(const unsigned char* data, std::size_t size, std::wstring& to,
                      bool& relative);
};
