/*
 * Holds which registry store the process uses, and maps value types to their names and back. The
 * current store is the installed one, or a built-in file store while the installed pointer is
 * null. Both name lookups scan the same table, so the two directions agree.
 */
#include "platform/registry/registry_store.h"

#include <atomic>

namespace platform::registry {
namespace {

std::atomic<RegistryStore*> g_current{nullptr};

struct TypeName {
    uint32_t type;
    std::string_view name;
};

constexpr TypeName kTypeNames[] = {
    {kRegNone, "REG_NONE"},          {kRegSz, "REG_SZ"},
    {kRegExpandSz, "REG_EXPAND_SZ"}, {kRegBinary, "REG_BINARY"},
    {kRegDword, "REG_DWORD"},        {kRegDwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
    {kRegLink, "REG_LINK"},          {kRegMultiSz, "REG_MULTI_SZ"},
    {kRegQword, "REG_QWORD"},
};

}  // namespace

RegistryStore& CurrentRegistryStore() {
    static FileRegistryStore real;
    RegistryStore* current = g_current.load(std::memory_order_acquire);
    return current ? *current : real;
}

void SetRegistryStore(RegistryStore* store) {
    // Pairs with the acquire load in CurrentRegistryStore, so a thread that sees the new pointer
    // also sees the store behind it fully built.
    g_current.store(store, std::memory_order_release);
}

bool ValueTypeFromName(std::string_view name, uint32_t* type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.name == name) {
            *type = entry.type;
            return true;
        }
    }
    return false;
}

std::string_view ValueTypeName(uint32_t type) {
    for (const TypeName& entry : kTypeNames)
        if (entry.type == type) return entry.name;
    return {};
}

}  // namespace platform::registry
