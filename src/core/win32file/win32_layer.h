#pragma once

#include "core/win32file/layer_stack.h"

// The bottom working layer of the stack: every operation carried out with the operating
// system's file calls (platform/file), failures reported in the thread's error record with
// category 1.
namespace Zelvarn::File {

// The native layer's handlers, in operation order.
const OpTable& Win32LayerTable();

namespace Win32 {

bool SupportsSparseFiles(Layer* layer, OpParams* params);
bool SetCwd(Layer* layer, OpParams* params);
bool Close(Layer* layer, OpParams* params);
bool Unsupported(Layer* layer, OpParams* params);
bool GetCwd(Layer* layer, OpParams* params);
bool ForEachFile(Layer* layer, OpParams* params);
bool GetKind(Layer* layer, OpParams* params);
bool Flush(Layer* layer, OpParams* params);
bool GetInfo(Layer* layer, OpParams* params);
bool GetFreeSpace(Layer* layer, OpParams* params);
bool GetPosition(Layer* layer, OpParams* params);
bool GetRootLength(Layer* layer, OpParams* params);
bool IsAbsolutePath(Layer* layer, OpParams* params);
bool IsReadOnly(Layer* layer, OpParams* params);
bool GetFullPath(Layer* layer, OpParams* params);
bool CreateDirectory(Layer* layer, OpParams* params);
bool Move(Layer* layer, OpParams* params);
bool Copy(Layer* layer, OpParams* params);
bool Open(Layer* layer, OpParams* params);
bool Read(Layer* layer, OpParams* params);
bool ReadAt(Layer* layer, OpParams* params);
bool RemoveDirectory(Layer* layer, OpParams* params);
bool Reopen(Layer* layer, OpParams* params);
bool SetSize(Layer* layer, OpParams* params);
bool SetInfo(Layer* layer, OpParams* params);
bool Seek(Layer* layer, OpParams* params);
bool SetSparse(Layer* layer, OpParams* params);
bool ZeroRange(Layer* layer, OpParams* params);
bool Delete(Layer* layer, OpParams* params);
bool Write(Layer* layer, OpParams* params);
bool WriteAt(Layer* layer, OpParams* params);
bool Shutdown(Layer* layer, OpParams* params);

// Brings the stream's cached information up to date: skipped while it is current, except for
// streams opened with share-write, which are always refreshed.
void RefreshInfo(StreamRecord* stream);

}  // namespace Win32
}  // namespace Zelvarn::File
