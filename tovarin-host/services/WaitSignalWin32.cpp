#include <windows.h>

#include "services/WaitSignal.h"

// Manual reset: the event stays set until a wait takes it.
WaitSignal::WaitSignal() : handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WaitSignal::~WaitSignal() {
    if (handle != nullptr) ::CloseHandle(static_cast<HANDLE>(handle));
}

void WaitSignal::ring() noexcept {
    if (handle != nullptr) ::SetEvent(static_cast<HANDLE>(handle));
}

void WaitSignal::hush() noexcept {
    if (handle != nullptr) ::ResetEvent(static_cast<HANDLE>(handle));
}
