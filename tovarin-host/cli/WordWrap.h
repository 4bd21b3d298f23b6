#pragma once

#include <string>

// Text broken into lines of at most a given width by words, for a terminal
// of that many columns: a word is never split, and one longer than the line
// stands on a line of its own. Widths count characters, not bytes (UTF-8).
class WordWrap {
public:
    // Each line of `text` wrapped at `width`, its continuation lines indented
    // by `indent` columns.
    static std::string lines(const std::string& text, int width, int indent = 0);
    // A help text: an option's or a command's description goes on in its own
    // column, and a line of plain words under its own indent.
    static std::string help(const std::string& text, int width);
    // One line in columns: its first `keep` bytes as they are (a label, a
    // table's first columns), the rest flowed in the column they end at.
    static std::string column(const std::string& line, std::size_t keep, int width);
    // The columns `text` takes on a terminal.
    static int columns(const std::string& text);
    // As much of the start of `text` as fits in `width` columns, cut between
    // characters, never inside one.
    static std::string head(const std::string& text, int width);

private:
    // One line (no newline) wrapped: the first `keep` bytes as they are, the
    // rest flowed from there, continuing at `indent`.
    static std::string line(const std::string& text, std::size_t keep, int width, int indent);
};
