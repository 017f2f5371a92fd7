#pragma once

#include <mutex>

#include "core/thread/thread.h"
#include "core/thread/tls.h"

// Shared between the files of the thread layer; not for its users.
namespace Zelvarn::Thread::Internal {

// Slot allocation, the slot table, destructor runs and the exit callbacks.
std::recursive_mutex& TlsLock();

bool IsInitialized();

// The slot work without the defensive Initialize, for use while initialising.
bool AllocSlot(TlsSlot* slot, TlsDestructor destructor);
bool SetSlot(TlsSlot* slot, void* value);
void* GetSlot(const TlsSlot* slot);

// The calling thread's record as stored, without the pool job lookup.
ThreadRecord* StoredCurrent();
void StoreCurrent(ThreadRecord* record);

// Waits until the job's function has returned.
void WaitForJob(ThreadRecord* job);

// The id of the system thread a record stands for (a job: its worker's thread); 0 when none.
uint32_t SystemThreadOf(const ThreadRecord* record);

void DestroyDefaultPool();

}  // namespace Zelvarn::Thread::Internal
