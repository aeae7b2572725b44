// A library that looks like the 7-Zip library from outside but is broken in
// one way, chosen at compile time. Used to reach Initialize's failure codes.
// Where the flaw is in the layout property, CreateObject itself succeeds, so
// only the layout check stands between the program and a mismatched table.
#include "platform/Com.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
struct InertObject : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};
InertObject g_object;
} // namespace

#ifndef FAKE7Z_NO_CREATE
EXPORT HRESULT CreateObject(const GUID*, const GUID*, void** out) {
#ifdef FAKE7Z_CREATE_FAILS
    *out = nullptr;
    return static_cast<HRESULT>(0x80040111u); // class not available
#else
    *out = static_cast<IUnknown*>(&g_object);
    return S_OK;
#endif
}
#endif

#ifndef FAKE7Z_NO_MODULE_PROP
EXPORT HRESULT GetModuleProp(PROPID id, PROPVARIANT* value) {
    value->vt = VT_UI4;
#ifdef FAKE7Z_WRONG_LAYOUT
    value->ulVal = id == 0 ? 1 : 0; // IUnknown with a virtual destructor
#else
    (void)id;
    value->ulVal = 0;
#endif
    return S_OK;
}
#endif
