#pragma once

#include <fstream>
#include <sstream>
#include <string>

// A document of docs/ that the tests hold the program to ("" when it cannot be
// read): NAME below the folder the build names.
inline std::string documentText(const char* name) {
    std::ifstream in(std::string(TOVARIN_DOCS_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
