/*
 * Gives each registry key one spelling, because the registry matches subsystems by their text and
 * a differing letter would make a separate node. The names are arrays with linkage, not literals,
 * so they can also be template arguments, as the start-up test uses them.
 */
#pragma once

// Names of the core subsystems in the registry (core/startup/using.h).
namespace Zelvarn::Startup {

inline constexpr const char kTrovikName[] = "Zelvarn::Trovik";
inline constexpr const char kIOStackManagerName[] = "System_Trovik::IOStackManager";
inline constexpr const char kFileName[] = "Zelvarn::File";
inline constexpr const char kDebugName[] = "Zelvarn::Debug";
inline constexpr const char kInodeName[] = "Zelvarn::Inode";
inline constexpr const char kLogName[] = "Zelvarn::Log";
inline constexpr const char kMemoryName[] = "Zelvarn::Memory";
inline constexpr const char kAllocatorStacksName[] = "Zelvarn::AllocatorStacks";
inline constexpr const char kThreadName[] = "Zelvarn::Thread";
inline constexpr const char kThreadLocalStorageName[] = "Zelvarn::ThreadLocalStorage";
inline constexpr const char kTimeName[] = "Zelvarn::Time";
inline constexpr const char kGlobalUseName[] = "Zelvarn::Using::GlobalUse";

}  // namespace Zelvarn::Startup
