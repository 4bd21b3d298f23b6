/*
 * Turns INI text into a list of lines, answers reads from that list, and turns a changed list back
 * into text. Parsing keeps each line's text beside its section, key and value, so that a save can
 * write out again the lines it does not change. Reads look at the overrides first, then at the
 * lines, and readString() falls back on the caller's default. load() and writeString() take saving
 * first and turn last, the latter just to swap in their result once the disk work is over; the
 * opposite order in one of them could deadlock the two.
 */
#include "services/IniSettingsStore.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "services/SettingsFile.h"

namespace {

// Text of nothing but blanks, tabs and carriage returns gives "", which parse() takes for a blank
// line or a missing key.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Picks the values parse() would not give back from bare text: it trims a bare value's ends and
// takes a leading quote as the start of a quoted one. A quote further in, as in a"b, can stay
// bare, since unquote() looks at the first character to decide. So can the empty value: nothing
// after the equals sign reads back as "".
bool needsQuotes(const std::string& v) {
    if (v.empty()) return false;
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return true;
    if (v.front() == '"') return true;
    for (unsigned char c : v) {
        if (c == '\\' || c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::string quote(const std::string& v) {
    if (!needsQuotes(v)) return v;
    std::string out = "\"";
    for (unsigned char c : v) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // Room for four characters and the terminating zero: byte 0x01 becomes \x01.
                    // The two digits are fixed because unquote() reads exactly two.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Undoes quote(). Bare text passes through unchanged, backslashes included, so a hand-written
// C:\new does not gain a line break. After a false return, value may hold the part decoded so far.
bool unquote(const std::string& raw, std::string& value) {
    if (raw.empty() || raw.front() != '"') {
        value = raw;
        return true;
    }
    value.clear();
    for (std::size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        // The closing quote must be the last character: "COM3" ; main is refused here, not cut
        // short without a word.
        if (c == '"') return i + 1 == raw.size();
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i == raw.size()) return false;
        switch (raw[i]) {
            case '"':
                value += '"';
                break;
            case '\\':
                value += '\\';
                break;
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case 'x': {
                if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                    return false;
                }
                value += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && folded(a) == folded(b);
}

}  // namespace

std::string IniSettingsStore::defaultPath() { return SettingsFile::defaultPath(); }

std::string IniSettingsStore::temporaryPrefix(const std::string& target) {
    return SettingsFile::temporaryPrefix(target);
}

std::string IniSettingsStore::lockPath(const std::string& target) {
    return SettingsFile::lockPath(target);
}

IniSettingsStore::IniSettingsStore(std::string path) : file(std::move(path)) {}

// The order of the tests matters: a circular link also sets error, so it must be told apart before
// the general advice on access. The last sentence, about mending a line, is right only once a
// folder, an unreadable file, a special file and an oversized one are ruled out.
std::string IniSettingsStore::whatToDo(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p = fs::u8path(path);
    const std::string another = "name another settings file with --settings FILE";
    std::error_code error;
    const fs::file_status st = fs::status(p, error);
    if (error == std::errc::too_many_symbolic_link_levels) {
        return path + " is a symbolic link that leads round in a circle: point it at a file, or " +
               another + ".";
    }
    if (fs::is_directory(st)) {
        return path + " is a folder: name a file in it, say --settings " +
               (p / "settings.ini").u8string() + ".";
    }
    // A file is opened as a test only when it is a regular one, since opening a FIFO would wait
    // for a writer.
    if (error || (fs::is_regular_file(st) && !std::ifstream(p))) {
        return "Make " + path + " and its folders readable to you, or " + another + ".";
    }
    if (!fs::is_regular_file(st)) return "Give --settings a regular file instead.";
    if (fs::file_size(p, error) > static_cast<std::uintmax_t>(MaxFileBytes)) {
        return "That is no settings file: " + another + ".";
    }
    return "Mend that line in a text editor, or remove " + path +
           " ('tovarin-host port NAME' stores the port again).";
}

// The lines are replaced whatever the outcome: after a failed read the store is empty, after a
// failed parse it holds the lines ahead of the bad one. Overrides stay in force.
bool IniSettingsStore::load(std::string& error) {
    std::lock_guard<std::mutex> oneSave(saving);
    std::string all;
    std::string why;
    bool missing = false;
    std::vector<Line> read;
    const bool loaded = SettingsFile::read(file, all, why, missing) || missing;
    if (!loaded) error = file + ": " + why;
    const bool parsed = loaded && parse(file, missing ? "" : all, read, error);
    std::lock_guard<std::mutex> hold(turn);
    lines = std::move(read);
    return parsed;
}

bool IniSettingsStore::parse(const std::string& file, std::string all, std::vector<Line>& lines,
                             std::string& error) {
    lines.clear();
    // Left in place, the mark would hide the bracket of a header on the first line, which would
    // then be refused as no key = value line.
    if (all.compare(0, 3, ByteOrderMark) == 0) all.erase(0, 3);
    std::istringstream in(all);
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string text = trim(line);
        Line kept{line, section, "", ""};
        if (text.empty() || text[0] == ';' || text[0] == '#') {
            lines.push_back(kept);
            continue;
        }
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (text.front() == '[') {
            // Three characters are the least that leave something between the brackets. "[ ]" gets
            // past this but trims to the section "", so a key below it is refused as outside any
            // section.
            if (text.back() != ']' || text.size() < 3) {
                error = where + "a section header must look like [Name]";
                return false;
            }
            section = trim(text.substr(1, text.size() - 2));
            kept.section = section;
            lines.push_back(kept);
            continue;
        }
        // The first equals sign divides the line, so a = b = c is key a with value b = c. A
        // semicolon after a bare value belongs to the value, as comments are known by a line's
        // first character.
        const auto equals = text.find('=');
        if (equals == std::string::npos || trim(text.substr(0, equals)).empty()) {
            error = where + "expected key = value";
            return false;
        }
        if (section.empty()) {
            error = where + "a key outside any [section]";
            return false;
        }
        std::string value;
        if (!unquote(trim(text.substr(equals + 1)), value)) {
            error = where + "a quoted value is not closed or has a bad escape";
            return false;
        }
        kept.key = trim(text.substr(0, equals));
        kept.value = value;
        lines.push_back(kept);
    }
    return true;
}

int IniSettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                 char* out, int outSize) {
    if (out == nullptr || outSize <= 0) return 1;
    std::lock_guard<std::mutex> hold(turn);
    // This comes to point into overrides or lines, so turn must stay held until the copy below is
    // done.
    const char* value = defaultValue != nullptr ? defaultValue : "";
    auto forced = overrides.find({folded(section), folded(key)});
    if (forced != overrides.end()) {
        value = forced->second.c_str();
    } else if (const std::string* stored = find(section, key)) {
        value = stored->c_str();
    }
    // strncpy writes no terminator when the value fills the space, hence the zero set by hand. A
    // longer value is cut without an error: COM10 into outSize 5 gives COM1 and still returns 0.
    std::strncpy(out, value, static_cast<std::size_t>(outSize - 1));
    out[outSize - 1] = '\0';
    return 0;
}

// The caller must hold turn and be done with the pointer before letting go, as the next load or
// save replaces the lines. The loop runs on after a match so that the last repeat wins.
const std::string* IniSettingsStore::find(const std::string& section,
                                          const std::string& key) const {
    const std::string* value = nullptr;
    for (const auto& l : lines) {
        if (!l.key.empty() && sameName(l.section, section) && sameName(l.key, key)) {
            value = &l.value;
        }
    }
    return value;
}

void IniSettingsStore::overrideValue(const std::string& section, const std::string& key,
                                     std::string value) {
    std::lock_guard<std::mutex> hold(turn);
    overrides[{folded(section), folded(key)}] = std::move(value);
}

std::optional<std::string> IniSettingsStore::value(const std::string& section,
                                                   const std::string& key) const {
    std::lock_guard<std::mutex> hold(turn);
    auto forced = overrides.find({folded(section), folded(key)});
    if (forced != overrides.end()) return forced->second;
    if (const std::string* stored = find(section, key)) return *stored;
    return std::nullopt;
}

// A header line carries its own section's name, so a section without keys is listed too. Of
// several spellings the first is given.
std::vector<std::string> IniSettingsStore::sections() const {
    std::lock_guard<std::mutex> hold(turn);
    std::vector<std::string> names;
    for (const auto& l : lines) {
        bool known = false;
        for (const auto& n : names) known = known || sameName(n, l.section);
        if (!l.section.empty() && !known) names.push_back(l.section);
    }
    return names;
}

std::string IniSettingsStore::lastError() const {
    std::lock_guard<std::mutex> hold(turn);
    return failure;
}

int IniSettingsStore::writeString(const char* section, const char* key, const char* value) {
    // Saves take turns; reads go on meanwhile, with what was last saved.
    std::lock_guard<std::mutex> oneSave(saving);
    std::vector<Line> next;
    // The change goes onto the file as it is now, so that what another
    // program or the user saved since this store read it is kept.
    const auto edit = [&](const std::string& current, bool, std::string& body, std::string& why) {
        std::vector<Line> onDisk;
        if (!parse(file, current, onDisk, why)) {
            why +=
                ", in the file as it is now; the setting was not saved and the file was "
                "left as it is: mend that line in a text editor, then save the setting again";
            return false;
        }
        // Kept outside the lambda so that, once the file is replaced, the store takes over the
        // very lines that were written.
        next = changed(onDisk, section, key, value);
        body.clear();
        for (const auto& l : next) body += l.text + "\n";
        return true;
    };
    std::string why;
    const bool saved = SettingsFile::update(file, edit, why);
    std::lock_guard<std::mutex> hold(turn);
    failure = why;
    if (!saved) return 1;
    lines = std::move(next);
    // Dropped only after a successful save, or the override would go on hiding the stored value.
    // When the save fails it keeps answering.
    overrides.erase({folded(section), folded(key)});
    return 0;
}

// The last line of the key takes the value, which is what every later read
// finds; earlier repeats go. A new key goes after the last line of its
// section, a new section at the end.
std::vector<IniSettingsStore::Line> IniSettingsStore::changed(const std::vector<Line>& lines,
                                                              const std::string& section,
                                                              const std::string& key,
                                                              const std::string& value) {
    // One past the last index, so the comparisons of i with last or anchor below cannot match
    // while either is unset.
    const std::size_t none = lines.size();
    std::size_t last = none;
    std::size_t anchor = none;  // the section's header or its last key
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (!sameName(l.section, section)) continue;
        if (!l.key.empty() && sameName(l.key, key)) last = i;
        // Blank lines and comments do not move the anchor, so a new key lands right under the
        // section's last key and the gap before the next header stays below it. If the section's
        // header occurs twice, the later block gets the key.
        if (!l.key.empty() || trim(l.text).compare(0, 1, "[") == 0) anchor = i;
    }
    // A key the user spelled in a case of their own keeps it.
    const std::string spelled = last == none ? key : lines[last].key;
    const std::string inSection = anchor == none ? section : lines[anchor].section;
    const Line line{spelled + " = " + quote(value), inSection, spelled, value};
    std::vector<Line> next;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool repeat = !lines[i].key.empty() && sameName(lines[i].section, section) &&
                            sameName(lines[i].key, key);
        // With [A], x = 1, x = 2 and a new value 3 for x, last is 2: index 1 is dropped as a
        // repeat and index 2 becomes x = 3. For a new key y, last stays none and anchor is 2, so
        // both x lines are kept and y follows them.
        if (i == last) {
            next.push_back(line);
        } else if (!repeat) {
            next.push_back(lines[i]);
        }
        if (last == none && i == anchor) next.push_back(line);
    }
    if (anchor == none) {
        next.push_back({"[" + section + "]", section, "", ""});
        next.push_back(line);
    }
    return next;
}
