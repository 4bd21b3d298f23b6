/*
 * Wraps text by splitting it into lines and sending each through one routine, line, which fills
 * words up to the width. The public methods differ in what they have line keep untouched and in
 * where continuation lines start. Positions such as keep are byte offsets, while widths and
 * indents are columns, so columns converts wherever one becomes the other.
 */
#include "cli/WordWrap.h"

#include <algorithm>
#include <vector>

namespace {

// Where the text of a line starts: after its leading blanks.
std::size_t indentOf(const std::string& line) {
    const auto first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

// A final newline yields an empty last line, and an empty text one empty line, so joining the
// parts with newlines gives the same text back.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> all;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto to = text.find('\n', from);
        if (to == std::string::npos) {
            all.push_back(text.substr(from));
            break;
        }
        all.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return all;
}

}  // namespace

std::string WordWrap::lines(const std::string& text, int width, int indent) {
    std::string out;
    const auto all = splitLines(text);
    for (std::size_t i = 0; i < all.size(); ++i) {
        out += line(all[i], indentOf(all[i]), width, indent);
        if (i + 1 < all.size()) out += '\n';
    }
    return out;
}

std::string WordWrap::help(const std::string& text, int width) {
    std::string out;
    const auto all = splitLines(text);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& l = all[i];
        // In the example below lead is 2, gap 13 and resumes 19. The line takes 32 columns; at
        // width 30 column 19 is past the half, 15, so the description moves to the next line,
        // indented by 6.
        const std::size_t lead = indentOf(l);
        // "  --port NAME      use this port": the description's column is
        // where the text resumes after a gap of two blanks or more.
        const auto gap = l.find("  ", lead);
        const auto resumes = gap == std::string::npos ? gap : l.find_first_not_of(' ', gap);
        if (resumes != std::string::npos && columns(l) > width) {
            const int column = columns(l.substr(0, resumes));
            if (column <= width / 2) {
                out += line(l, resumes, width, column);
            } else {
                // Too narrow for the column: the description goes below its name.
                out += l.substr(0, gap) + "\n" +
                       line(std::string(lead + 4, ' ') + l.substr(resumes), lead + 4, width,
                            static_cast<int>(lead) + 4);
            }
        } else {
            // Also taken by a line that fits, which line returns unchanged, and by one whose only
            // gap is trailing blanks.
            out += line(l, lead, width, static_cast<int>(lead));
        }
        if (i + 1 < all.size()) out += '\n';
    }
    return out;
}

std::string WordWrap::column(const std::string& text, std::size_t keep, int width) {
    // substr would throw for a start past the end, so a keep longer than the text is cut to it.
    keep = std::min(keep, text.size());
    return line(text, keep, width, columns(text.substr(0, keep)));
}

int WordWrap::columns(const std::string& text) {
    int n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "°C" is three bytes but
    // two columns.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string WordWrap::head(const std::string& text, int width) {
    int used = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        // Cuts only where a new character begins: "°C" at width 1 gives the two bytes of "°".
        if (starts && ++used > width) return text.substr(0, at);
    }
    return text;
}

// "one two three" with keep 0, width 7 and indent 2 becomes "one two" and "  three": "two" ends
// exactly at 7, "three" would reach 13. A line that fits keeps its inner blanks, while in a
// wrapped one each run of blanks past keep shrinks to one space or a line break.
std::string WordWrap::line(const std::string& text, std::size_t keep, int width, int indent) {
    if (columns(text) <= width) return text;
    std::string out = text.substr(0, keep);
    int used = columns(out);
    bool atStart = true;  // no word on this line yet past what is kept
    std::size_t at = keep;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        auto end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        const int wordColumns = columns(word);
        const int space = atStart ? 0 : 1;
        // Without the atStart test, a word wider than the line would get a break before it even on
        // a fresh line, leaving an empty one behind.
        if (!atStart && used + space + wordColumns > width) {
            out += "\n" + std::string(static_cast<std::size_t>(indent), ' ');
            used = indent;
            atStart = true;
        }
        if (!atStart) {
            out += ' ';
            ++used;
        }
        out += word;
        used += wordColumns;
        atStart = false;
        at = end;
    }
    return out;
}
