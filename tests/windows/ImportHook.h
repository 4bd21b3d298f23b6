#pragma once

// For its lifetime, calls this program makes to one function it imports from
// a DLL go to `replacement` instead: the slot of the program's import table
// is changed, as the loader filled it. Windows only; for tests that must see
// a system call made at a chosen moment of the code under test.
class ImportHook {
public:
    ImportHook(const char* dll, const char* function, void* replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    // False when the program imports no such function.
    bool installed() const { return slot != nullptr; }
    // The function the slot held: call it to pass the call on.
    void* original() const { return before; }

private:
    void** slot = nullptr;
    void* before = nullptr;
};
