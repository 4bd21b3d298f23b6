/*
 * Keeps settings in memory as ordered sections of key and value pairs, read from an INI file and
 * written back whole on every change. load parses the text and save formats it, with unquote and
 * quote as a matching pair so that control characters and outer spaces in a value survive the
 * trip. A read prefers an override, then a loaded value, then the caller's default, and overrides
 * stay out of the file. load belongs before the first write, since save replaces the file with
 * what is in memory.
 */
#include "IniSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    // A blank string has no first character to keep, and npos must not reach the substr below.
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Picks the values that would not come back unchanged if written bare: load trims outer blanks,
// and unquote gives a leading quote a meaning. A quote further in, as in a"b, is harmless, and an
// empty value reads back as empty.
bool needsQuotes(const std::string& v) {
    if (v.empty()) return false;
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return true;
    if (v.front() == '"') return true;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not count as negative and pass for control
    // characters.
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
                    // Room for a backslash, x, two digits and the terminator: byte 0x1b becomes
                    // \x1b.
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

// Undoes quote. Text that does not start with a quote is taken literally, backslashes included. On
// false, value may hold the part decoded so far, so callers must not use it.
bool unquote(const std::string& raw, std::string& value) {
    if (raw.empty() || raw.front() != '"') {
        value = raw;
        return true;
    }
    value.clear();
    for (std::size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        // The closing quote must be the last character: "a" is accepted, "a" b is not.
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
                // Both digits must be present. The closing quote is not checked here; if an escape
                // swallows it, the loop runs out and the value is refused.
                if (i + 2 >= raw.size()) return false;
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

bool makeParents(const std::string& path) {
    // Creates each folder on the way to the file but not the last component. Starting at 1 skips
    // the root slash: /a/b/c.ini tries /a, then /a/b. A name that already exists is accepted, and
    // on failure errno is left for save's message.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::string IniSettingsStore::defaultPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // Just an absolute path is accepted; an unset, empty or relative one falls back to .config
    // under HOME, or under the current folder when HOME is unset too.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.config";
    }
    return base + "/tovarin/settings.ini";
}

IniSettingsStore::IniSettingsStore(std::string path) : file(std::move(path)) {}

bool IniSettingsStore::load(std::string& error) {
    // A repeated load replaces the earlier contents rather than adding to them.
    sections.clear();
    std::ifstream in(file);
    if (!in) {
        // A file that does not exist yet counts as an empty store, as on a first run. Other
        // failures to open it are errors.
        if (::access(file.c_str(), F_OK) != 0 && errno == ENOENT) return true;
        error = file + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the line in an editor.
        ++number;
        const std::string text = trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (text.front() == '[') {
            // Three characters is the least a named header can have, so [] is refused.
            if (text.back() != ']' || text.size() < 3) {
                error = where + "a section header must look like [Name]";
                return false;
            }
            sections.push_back({trim(text.substr(1, text.size() - 2)), {}});
            continue;
        }
        // The first equals sign splits the line, so k = a=b gives k the value a=b. A ; or # after
        // the start of a line belongs to the value.
        const auto equals = text.find('=');
        if (equals == std::string::npos || trim(text.substr(0, equals)).empty()) {
            error = where + "expected key = value";
            return false;
        }
        if (sections.empty()) {
            error = where + "a key outside any [section]";
            return false;
        }
        std::string value;
        if (!unquote(trim(text.substr(equals + 1)), value)) {
            error = where + "a quoted value is not closed or has a bad escape";
            return false;
        }
        sections.back().second.push_back({trim(text.substr(0, equals)), value});
    }
    if (in.bad()) {
        error = file + ": cannot be read";
        return false;
    }
    return true;
}

// Returns 1 just for an unusable buffer; a missing key is no error and gives the default, or an
// empty string when that is null.
int IniSettingsStore::readString(const char* section, const char* key, const char* defaultValue,
                                 char* out, int outSize) {
    if (out == nullptr || outSize <= 0) return 1;
    const char* value = defaultValue != nullptr ? defaultValue : "";
    auto forced = overrides.find({section, key});
    if (forced != overrides.end()) {
        value = forced->second.c_str();
    } else if (const std::string* stored = find(section, key)) {
        value = stored->c_str();
    }
    // strncpy adds no terminator when it fills its count, so the last byte is set by hand. With
    // outSize 4, abcdef arrives as abc.
    std::strncpy(out, value, static_cast<std::size_t>(outSize - 1));
    out[outSize - 1] = '\0';
    return 0;
}

// The search goes on after a match, so the last of several equal keys wins, even across repeated
// sections. The pointer leads into sections and holds until they are changed.
const std::string* IniSettingsStore::find(const std::string& section,
                                          const std::string& key) const {
    const std::string* value = nullptr;
    for (const auto& s : sections) {
        if (s.first != section) continue;
        for (const auto& kv : s.second) {
            if (kv.first == key) value = &kv.second;
        }
    }
    return value;
}

void IniSettingsStore::overrideValue(const std::string& section, const std::string& key,
                                     std::string value) {
    // Kept apart from sections, so save does not write it to the file.
    overrides[{section, key}] = std::move(value);
}

int IniSettingsStore::writeString(const char* section, const char* key, const char* value) {
    // A full copy, put back if the save fails, so that memory does not claim a value the file
    // lacks.
    const auto before = sections;
    auto s = sections.begin();
    while (s != sections.end() && s->first != section) ++s;
    // insert returns the place of the new section, which keeps s usable after the container has
    // grown.
    if (s == sections.end()) s = sections.insert(s, {section, {}});
    auto kv = s->second.begin();
    while (kv != s->second.end() && kv->first != key) ++kv;
    if (kv == s->second.end()) {
        s->second.push_back({key, value});
    } else {
        kv->second = value;
    }
    if (!save()) {
        sections = before;
        return 1;
    }
    return 0;
}

// Writes a temporary file and renames it over the old one, so a reader finds either the old
// contents or the new, not a half-written mix.
bool IniSettingsStore::save() {
    std::ostringstream text;
    for (const auto& s : sections) {
        text << '[' << s.first << "]\n";
        for (const auto& kv : s.second) text << kv.first << " = " << quote(kv.second) << '\n';
    }
    const std::string body = text.str();
    if (!makeParents(file)) {
        failure = file + ": cannot create its folder: " + std::strerror(errno);
        return false;
    }
    // Made in the same folder because rename cannot cross file systems.
    std::string temporary = file + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        failure = file + ": cannot write beside it: " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file readable by its owner alone; this gives it ordinary settings-file
    // permissions before it takes the real name.
    bool ok = ::fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; ok && done < body.size();) {
        // write may take fewer bytes than offered, so done tracks how far it got. An interrupted
        // call is tried again; any other error, or no progress, ends the loop.
        ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // Saved at once because close may change errno before the message is built.
    const int error = errno;
    // close stands first in the expression so that the descriptor is released even when writing
    // has failed.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), file.c_str()) == 0) {
        failure.clear();
        return true;
    }
    // ok is still true when the rename was what failed, and then errno is current; otherwise the
    // saved value is used. The temporary file is removed in both cases.
    failure = file + ": cannot be replaced: " + std::strerror(ok ? errno : error);
    ::unlink(temporary.c_str());
    return false;
}
