#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "services/IniSettingsStore.h"
#include "services/Win32Link.h"
#include "services/Win32Text.h"
#include "windows/ImportHook.h"

// The settings file on Windows's disk (SettingsFileWin32.cpp): the save lock
// across processes, the atomic replace, the bounds on what is read.

namespace {

// These tests start copies of their own program to play another program at
// the same file; such a copy does its one thing and exits before main.
constexpr char ChildMode[] = "TOVARIN_TEST_CHILD";
constexpr char ChildPath[] = "TOVARIN_TEST_CHILD_PATH";
constexpr char ChildWriter[] = "TOVARIN_TEST_CHILD_WRITER";
constexpr int ChildSaves = 25;
enum ChildExit { GotTheLock = 0, LockRefused = 1, ProbeFailed = 2, SaveFailed = 3 };

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "lock": whether the save lock at PATH can be taken now, without waiting.
int tryTheLock(const std::string& lockFile) {
    HANDLE h = ::CreateFileW(Win32Text::wide(lockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ProbeFailed;
    OVERLAPPED whole{};
    const bool got =
        ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (got) return GotTheLock;
    return error == ERROR_LOCK_VIOLATION ? LockRefused : ProbeFailed;
}

// "save": ChildSaves saves of "writer W save I" to the settings at PATH,
// in `section`.
int saveInTurn(const std::string& path, const std::string& writer,
               const std::string& section = "Tovarin") {
    IniSettingsStore store(path);
    std::string error;
    if (!store.load(error)) return SaveFailed;
    for (int i = 0; i < ChildSaves; ++i) {
        const std::string value = "writer " + writer + " save " + std::to_string(i);
        if (store.writeString(section.c_str(), "PortName", value.c_str()) != 0) {
            std::fprintf(stderr, "writer %s: %s\n", writer.c_str(), store.lastError().c_str());
            return SaveFailed;
        }
    }
    return 0;
}

[[maybe_unused]] const int asChild = [] {
    const std::string mode = variable(ChildMode);
    if (mode == "lock") ::ExitProcess(static_cast<UINT>(tryTheLock(variable(ChildPath))));
    if (mode == "save") {
        ::ExitProcess(static_cast<UINT>(saveInTurn(variable(ChildPath), variable(ChildWriter))));
    }
    // "own": the same saves, each writer in a section of its own ([Tovarin.W]).
    if (mode == "own") {
        const std::string writer = variable(ChildWriter);
        ::ExitProcess(
            static_cast<UINT>(saveInTurn(variable(ChildPath), writer, "Tovarin." + writer)));
    }
    return 0;
}();

HANDLE startChild(const std::string& mode, const std::string& path,
                  const std::string& writer = "") {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
    ::SetEnvironmentVariableA(ChildMode, mode.c_str());
    ::SetEnvironmentVariableA(ChildPath, path.c_str());
    ::SetEnvironmentVariableA(ChildWriter, writer.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const bool started = ::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &child) != 0;
    ::SetEnvironmentVariableA(ChildMode, nullptr);
    if (!started) return nullptr;
    ::CloseHandle(child.hThread);
    return child.hProcess;
}

int finish(HANDLE child) {
    if (child == nullptr) return -1;
    ::WaitForSingleObject(child, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(child, &code);
    ::CloseHandle(child);
    return static_cast<int>(code);
}

// The whole file, or "(none)" when there is none.
std::string fileText(const std::wstring& name) {
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(none)";
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    ::CloseHandle(h);
    return text;
}

// The rename that puts a save's new file in place, watched: what the disk
// holds at that moment, and another process's try at the save lock.
struct AtReplace {
    bool probeLock = false;
    DWORD refuseMoveFile = 0;  // fail the rename with this error instead
    int calls = 0;
    int otherProcess = -1;  // the lock probe's exit
    std::string old;        // the file being replaced
    std::string fresh;      // the file taking its place
    std::string lockFile;
};
AtReplace* watching = nullptr;
ImportHook* moveHook = nullptr;

bool see(LPCWSTR replaced, LPCWSTR replacement, DWORD refusal) {
    if (watching == nullptr) return true;
    ++watching->calls;
    watching->old = fileText(replaced);
    watching->fresh = fileText(replacement);
    if (watching->probeLock)
        watching->otherProcess = finish(startChild("lock", watching->lockFile));
    if (refusal == 0) return true;
    ::SetLastError(refusal);
    return false;
}

BOOL WINAPI watchedMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!see(to, from, watching ? watching->refuseMoveFile : 0)) return FALSE;
    using Call = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    return reinterpret_cast<Call>(moveHook->original())(from, to, flags);
}

class WindowsSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }
    void TearDown() override {
        watching = nullptr;
        // A read-only file would outlive the folder's removal.
        ::SetFileAttributesW(Win32Text::wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    std::string read(IniSettingsStore& store) {
        char out[1000];
        store.readString("Tovarin", "PortName", "COM4", out, sizeof out);
        return out;
    }
    std::string contents() { return fileText(Win32Text::wide(path)); }
    void writeFile(const std::string& text) {
        ::CreateDirectoryW(Win32Text::wide(folder + "\\Tovarin").c_str(), nullptr);
        std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
    }
    int save(const char* value, std::string* why = nullptr) {
        IniSettingsStore store(path);
        std::string error;
        if (!store.load(error)) {
            ADD_FAILURE() << error;
            return -1;
        }
        const int rc = store.writeString("Tovarin", "PortName", value);
        if (why != nullptr) *why = store.lastError();
        return rc;
    }
    // Saves in this test go through the watch on the two calls.
    void watch(AtReplace& at) {
        at.lockFile = IniSettingsStore::lockPath(path);
        watching = &at;
        moveHook = &moveFile;
        ASSERT_TRUE(moveFile.installed()) << "the program does not import MoveFileExW";
    }
    bool temporariesLeft() {
        WIN32_FIND_DATAW found{};
        HANDLE search = ::FindFirstFileW(
            Win32Text::wide(IniSettingsStore::temporaryPrefix(path) + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        ::FindClose(search);
        return true;
    }

    TemporaryFolder temporary{"settings-win32"};
    const std::string folder = temporary.path();
    const std::string path = folder + "\\Tovarin\\settings.ini";
    ImportHook moveFile{"kernel32.dll", "MoveFileExW",
                        reinterpret_cast<void*>(&watchedMoveFileExW)};
};

// At the moment a save puts its file in place, another program cannot take
// the save lock; before and after, it can. A save that took no lock, or let
// it go too soon, is seen every time, not only when two saves meet.
TEST_F(WindowsSettingsFileTest, ASaveHoldsItsLockAgainstOtherProgramsWhileItReplacesTheFile) {
    AtReplace at;
    at.probeLock = true;
    watch(at);
    // The first save makes the file (MoveFileExW), the second replaces it (ReplaceFileW).
    for (const char* value : {"first", "second"}) {
        at.calls = 0;
        at.otherProcess = -1;
        ASSERT_EQ(save(value), 0) << value;
        EXPECT_EQ(at.calls, 1) << value;
        EXPECT_EQ(at.otherProcess, LockRefused) << value << ": another program got the lock";
        EXPECT_EQ(finish(startChild("lock", at.lockFile)), GotTheLock)
            << value << ": the lock outlived the save";
    }
}

// A crash or a refusal leaves the old file or the new one, never a part of
// either, and no temporary file behind; a hidden file stays hidden. A file
// another program keeps open (Windows renames over no open file) is waited
// for a moment, then refused saying so.
TEST_F(WindowsSettingsFileTest, TheFileIsReplacedWholeOrNotAtAll) {
    enum class Old { Plain, Hidden, HeldOpen };
    const struct {
        const char* name;
        Old old;
        DWORD refuseMoveFile;
        bool saved;
    } cases[] = {
        {"replaced", Old::Plain, 0, true},
        {"hidden", Old::Hidden, 0, true},
        {"refused", Old::Plain, ERROR_WRITE_PROTECT, false},
        {"held open", Old::HeldOpen, 0, false},
    };
    const std::string old = "; hand-written\n[Tovarin]\nPortName = old\n";
    const std::string fresh = "; hand-written\n[Tovarin]\nPortName = new\n";
    const std::wstring name = Win32Text::wide(path);
    for (const auto& c : cases) {
        ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        writeFile(old);
        if (c.old == Old::Hidden) ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN);
        HANDLE held = c.old != Old::HeldOpen
                          ? INVALID_HANDLE_VALUE
                          : ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        AtReplace at;
        at.refuseMoveFile = c.refuseMoveFile;
        watch(at);
        std::string why;
        EXPECT_EQ(save("new", &why) == 0, c.saved) << c.name << ": " << why;
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        EXPECT_GE(at.calls, 1) << c.name;
        EXPECT_EQ(at.old, old) << c.name << ": the old file was touched before its replacement";
        EXPECT_EQ(at.fresh, fresh) << c.name << ": the new file was not whole when put in place";
        EXPECT_EQ(contents(), c.saved ? fresh : old) << c.name;
        if (!c.saved) {
            EXPECT_EQ(why.find(path + ": cannot be replaced: "), 0u) << why;
            EXPECT_EQ(why.find("a program that has it open") != std::string::npos,
                      c.old == Old::HeldOpen)
                << why;
        }
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        EXPECT_EQ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0, c.old == Old::Hidden) << c.name;
        EXPECT_FALSE(temporariesLeft()) << c.name;
    }
}

// Saves from several programs at once take turns: none fails, a reader
// always finds a whole file, and some program's last save is the one kept.
TEST_F(WindowsSettingsFileTest, SavesFromSeveralProgramsAtOnceNeverFailEachOther) {
    constexpr int Writers = 4;
    writeFile("[Tovarin]\nPortName = start\n");
    std::atomic<bool> done{false};
    std::string broken;
    std::thread reader([&] {
        while (!done && broken.empty()) {
            IniSettingsStore store(path);
            std::string error;
            if (!store.load(error)) {
                broken = error;
                break;
            }
            const std::string value = read(store);
            if (value != "start" && value.rfind("writer ", 0) != 0) broken = value;
        }
    });
    std::vector<HANDLE> writers;
    for (int w = 0; w < Writers; ++w)
        writers.push_back(startChild("save", path, std::to_string(w)));
    int failed = 0;
    for (HANDLE writer : writers) failed += finish(writer) != 0;
    done = true;
    reader.join();

    EXPECT_EQ(failed, 0) << "programs whose saves failed";
    EXPECT_EQ(broken, "") << "a reader found a broken file";
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    const std::string last = read(store);
    EXPECT_NE(last.find(" save " + std::to_string(ChildSaves - 1)), std::string::npos) << last;
    EXPECT_FALSE(temporariesLeft());
}

// Programs that each save a key of their own at once (each focuser's
// port stored beside a running serve): every save lands on what the others
// saved, so each program's last value is there at the end, beside the
// user's own lines.
TEST_F(WindowsSettingsFileTest, SavesOfOtherKeysFromSeveralProgramsAtOnceAllSurvive) {
    constexpr int Writers = 3;
    const std::string mine = "; the user's own\r\n[Tovarin]\r\nPortName = COM3\r\n";
    writeFile(mine);
    std::vector<HANDLE> writers;
    for (int w = 1; w <= Writers; ++w)
        writers.push_back(startChild("own", path, std::to_string(w)));
    int failed = 0;
    for (HANDLE writer : writers) failed += finish(writer) != 0;

    EXPECT_EQ(failed, 0) << "programs whose saves failed";
    const std::string text = contents();
    // Saved with the line ends a save writes.
    const std::string kept = "; the user's own\n[Tovarin]\nPortName = COM3\n";
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << text;
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    for (int w = 1; w <= Writers; ++w) {
        char out[64] = "";
        store.readString(("Tovarin." + std::to_string(w)).c_str(), "PortName", "", out, sizeof out);
        EXPECT_EQ(std::string(out),
                  "writer " + std::to_string(w) + " save " + std::to_string(ChildSaves - 1))
            << "program " << w << "'s last save is lost:\n"
            << text;
    }
    EXPECT_FALSE(temporariesLeft());
}

TEST_F(WindowsSettingsFileTest, AReadOnlyFileIsNotReplaced) {
    writeFile("[Tovarin]\nPortName = kept\n");
    ASSERT_TRUE(::SetFileAttributesW(Win32Text::wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    std::string why;
    EXPECT_NE(save("new", &why), 0);
    EXPECT_NE(why.find("is read-only (its Read-only attribute is set)"), std::string::npos) << why;
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = kept\n");
    EXPECT_NE(::GetFileAttributesW(Win32Text::wide(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// A settings file wherever Windows can name one: a \\?\ name, a share (a
// %APPDATA% redirected to a server), a path past MAX_PATH (260), / for \.
// The folders it needs are made, the share's own never. The share is given
// by the script that runs these tests (under wine, a folder that wine
// shows as \\localhost\NAME); without one its rows are left out.
TEST_F(WindowsSettingsFileTest, ASaveMakesItsFoldersInEveryFormOfPath) {
    std::string deep;
    for (char c : std::string("abcde")) deep += "\\" + std::string(60, c);
    std::string slashes = folder;
    for (char& c : slashes) c = c == '\\' ? '/' : c;
    const std::string share = variable("TOVARIN_TEST_SHARE");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"a \\\\?\\ name", "\\\\?\\" + folder + "\\x\\y\\settings.ini"},
        {"slashes", slashes + "/s/t/settings.ini"},
        {"past MAX_PATH", folder + deep + "\\settings.ini"},
        {"a \\\\?\\ name past MAX_PATH", "\\\\?\\" + folder + "\\e" + deep + "\\settings.ini"},
        {"a share", share.empty() ? "" : share + "\\p\\q\\settings.ini"},
        {"a share's \\\\?\\UNC name",
         share.empty() ? "" : "\\\\?\\UNC\\" + share.substr(2) + "\\u\\settings.ini"},
    };
    for (const auto& c : cases) {
        if (c.path.empty()) continue;
        {
            IniSettingsStore store(c.path);
            std::string error;
            EXPECT_TRUE(store.load(error)) << c.name << ": " << error;
            EXPECT_EQ(store.writeString("Tovarin", "PortName", "COM9"), 0)
                << c.name << ": " << store.lastError();
        }
        IniSettingsStore again(c.path);
        std::string error;
        EXPECT_TRUE(again.load(error)) << c.name << ": " << error;
        EXPECT_EQ(read(again), "COM9") << c.name;
    }
    if (share.empty()) std::printf("note: no share given (TOVARIN_TEST_SHARE): not tried\n");
}

// Settings are read only from a regular file of at most 1 MiB: a device
// could block, never end, or (a serial port) reset a focuser when opened.
TEST_F(WindowsSettingsFileTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const std::string header = "[Tovarin]\nPortName = big\n; ";
    const long limit = 1L << 20;
    const std::string full = header + std::string(limit - header.size(), 'x');
    const std::string over = full + "x";
    writeFile(full);
    const std::string atTheLimit = path;
    const std::string overTheLimit = folder + "\\over.ini";
    std::ofstream(std::filesystem::u8path(overTheLimit), std::ios::binary) << over;
    const std::string aFolder = folder + "\\Tovarin";
    const char* device = "is not a regular file but a device";
    const struct {
        std::string path;
        const char* wantError;  // "" when read
    } cases[] = {
        {atTheLimit, ""},
        {overTheLimit, "is larger than 1 MiB"},
        {aFolder, "cannot be read: "},
        {"NUL", device},
        {"COM9", device},
        {"\\\\.\\COM9", device},
        {folder + "\\aux.ini", device},
        {folder + "\\Com3", device},
    };
    for (const auto& c : cases) {
        IniSettingsStore store(c.path);
        std::string error;
        EXPECT_EQ(store.load(error), c.wantError[0] == '\0') << c.path << ": " << error;
        EXPECT_NE(error.find(c.wantError), std::string::npos) << c.path << ": " << error;
        if (error.empty()) {
            EXPECT_EQ(read(store), "big") << c.path;
        } else {
            EXPECT_EQ(error.find(c.path + ": "), 0u) << error;
        }
    }
}

// Reparse data as NTFS keeps it for a symbolic link: the tag, the data's
// length, then the substitute and print names' offsets and lengths, the
// flags and the names themselves (UTF-16).
std::vector<unsigned char> linkData(DWORD tag, const std::wstring& substitute,
                                    const std::wstring& print, DWORD flags) {
    std::vector<unsigned char> out;
    auto put16 = [&](unsigned v) {
        out.push_back(static_cast<unsigned char>(v & 0xff));
        out.push_back(static_cast<unsigned char>(v >> 8 & 0xff));
    };
    auto put32 = [&](DWORD v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    const unsigned substituteBytes = static_cast<unsigned>(substitute.size() * 2);
    const unsigned printBytes = static_cast<unsigned>(print.size() * 2);
    put32(tag);
    put16(12 + substituteBytes + printBytes);
    put16(0);
    put16(0);
    put16(substituteBytes);
    put16(substituteBytes);
    put16(printBytes);
    put32(flags);
    for (wchar_t c : substitute + print) put16(c);
    return out;
}

TEST(Win32LinkTest, ReadsThePathALinkNames) {
    constexpr DWORD Symlink = 0xA000000C;
    constexpr DWORD Junction = 0xA0000003;
    const struct {
        const char* name;
        std::vector<unsigned char> data;
        bool isLink;
        std::wstring to;
        bool relative;
    } cases[] = {
        {"absolute",
         linkData(Symlink, L"\\??\\D:\\Settings\\tovarin.ini", L"D:\\Settings\\tovarin.ini", 0),
         true, L"D:\\Settings\\tovarin.ini", false},
        {"relative", linkData(Symlink, L"..\\shared.ini", L"..\\shared.ini", 1), true,
         L"..\\shared.ini", true},
        {"no print name", linkData(Symlink, L"\\??\\D:\\t.ini", L"", 0), true, L"D:\\t.ini", false},
        {"a junction", linkData(Junction, L"\\??\\D:\\x", L"D:\\x", 0), false, L"", false},
    };
    for (const auto& c : cases) {
        std::wstring to;
        bool relative = false;
        ASSERT_EQ(Win32Link::parse(c.data.data(), c.data.size(), to, relative), c.isLink) << c.name;
        if (!c.isLink) continue;
        EXPECT_EQ(to, c.to) << c.name;
        EXPECT_EQ(relative, c.relative) << c.name;
    }
    // Cut short anywhere, it is no link's data, and nothing past it is read.
    const std::vector<unsigned char> whole = linkData(Symlink, L"\\??\\D:\\t.ini", L"D:\\t.ini", 0);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(size));
        std::wstring to;
        bool relative = false;
        EXPECT_FALSE(Win32Link::parse(cut.data(), cut.size(), to, relative)) << size << " bytes";
    }
}

}  // namespace
