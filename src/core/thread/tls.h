#pragma once

#include <atomic>
#include <cstdint>

// Thread-local slots with destructors. A value set on a thread the layer started is destroyed
// when that thread's body returns; one set on any other thread is destroyed when that thread
// ends, through an exit callback, or at the latest at the shutdown of
// "Zelvarn::ThreadLocalStorage".
namespace Zelvarn::Thread {

using TlsDestructor = void (*)(void* value);
using TlsFactory = void* (*)();

// Declare slots as zero-initialised statics; they are allocated on first use.
struct TlsSlot {
    // The slot's key stored as its bitwise complement; 0 while not allocated.
    std::atomic<uint32_t> index{0};
    TlsDestructor destructor = nullptr;
};

// Exit callbacks kept at once, over all threads; more are dropped.
inline constexpr int kMaxExitCallbacks = 16;

// Reasons given to TlsCallback.
enum : uint32_t { kProcessDetach = 0, kThreadDetach = 3 };

// Allocates the slot (an allocated slot is kept as it is); false when the system has no key
// left or the slot table is full.
bool TlsAllocSlot(TlsSlot* slot, TlsDestructor destructor);

// The calling thread's value of the slot; when there is none, factory() is stored and answered.
// Null when the slot cannot be allocated.
void* TlsGetOrCreate(TlsSlot* slot, TlsFactory factory, TlsDestructor destructor);

// Stores the calling thread's value; false when the slot is not allocated. On a thread without
// a record, a non-null value of a slot with a destructor also gets an exit callback.
bool TlsSet(TlsSlot* slot, void* value);

// Destroys the calling thread's non-null values of every slot with a destructor; the values
// are cleared first, so a second run destroys nothing twice.
void RunTlsDestructors();

// Runs callback(value) when the calling thread ends.
void AddExitCallback(void* value, TlsDestructor callback);

// Runs and removes every exit callback registered by the thread.
void RunExitCallbacksFor(uint32_t threadId);

// Thread and process detach run the calling thread's exit callbacks, once the layer is
// initialised. The system calls it as each thread that registered an exit callback ends.
void TlsCallback(uint32_t reason);

// The shutdown callback of "Zelvarn::ThreadLocalStorage": runs every exit callback left.
void RunAllExitCallbacks();

}  // namespace Zelvarn::Thread
