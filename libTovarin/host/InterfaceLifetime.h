#pragma once

// How an object behind one of these interfaces is destroyed through its
// table: the one place where a host's view of the tables may differ from the
// plug-in's.
//
// In Microsoft's C++ ABI, which TheSkyX and Tovarin.dll are built in, a
// virtual destructor takes one slot: a deleting destructor given a flags word
// (bit 0: free the memory as well) that answers the object's address. GCC
// gives a virtual destructor two slots. tovarin-host.exe is built with
// mingw-w64's GCC, so there every interface declares Microsoft's slot itself,
// first, and keeps GCC's destructor, for the host's own objects, at the end
// of its table, where a plug-in never looks. Everywhere else an interface has
// a plain virtual destructor, first, as it always had.
//
// TOVARIN_INTERFACE_FIRST(X) opens the public part of interface X, and
// TOVARIN_INTERFACE_LAST(X) closes it, after its last virtual function.
#if defined(__MINGW32__)

#define TOVARIN_INTERFACE_FIRST(Interface)                      \
    virtual void* microsoftDeletingDestructor(unsigned flags) { \
        void* const self = this;                                \
        if ((flags & 1u) != 0) {                                \
            delete this;                                        \
        } else {                                                \
            this->~Interface();                                 \
        }                                                       \
        return self;                                            \
    }
#define TOVARIN_INTERFACE_LAST(Interface) virtual ~Interface() = default;

#else

#define TOVARIN_INTERFACE_FIRST(Interface) virtual ~Interface() = default;
#define TOVARIN_INTERFACE_LAST(Interface)

#endif

// Deletes an object the plug-in made (its driver) through the interface it
// was handed out as; for the host's own objects `delete` does as well.
template <class Interface>
void deletePlugInObject(Interface* object) {
#if defined(__MINGW32__)
    if (object != nullptr) object->microsoftDeletingDestructor(1u);
#else
    delete object;
#endif
}
