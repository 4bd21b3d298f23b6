/*
 * Redirects one function the running program imports by overwriting its slot in the import address
 * table. The constructor walks from the program's load address through its headers to the named
 * DLL and function, saves the pointer in the slot and stores the replacement. The destructor puts
 * the saved pointer back, or does nothing if no slot was found.
 */
#include "ImportHook.h"

#include <windows.h>

#include <cstring>

namespace {

void setSlot(void** slot, void* value) {
    // The page may be read-only, so it is made writable for this one store and then given its
    // earlier protection again.
    DWORD was = 0;
    ::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
    *slot = value;
    ::VirtualProtect(slot, sizeof *slot, was, &was);
}

}  // namespace

ImportHook::ImportHook(const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* from =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         from->Name != 0; ++from) {
        if (::lstrcmpiA(reinterpret_cast<const char*>(base + from->Name), dll) != 0) continue;
        // The names and the slots are parallel arrays, so both pointers must advance together.
        const auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + from->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + from->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to compare, and its value is not an offset to
            // follow.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            slot = reinterpret_cast<void**>(&slots->u1.Function);
            before = *slot;
            setSlot(slot, replacement);
            return;
        }
    }
}

ImportHook::~ImportHook() {
    if (slot != nullptr) setSlot(slot, before);
}
