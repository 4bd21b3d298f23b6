#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The README the tests hold the program to ("" when it cannot be read).
inline std::string readmeText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
