/*
 * Lists the functions that carry out file operations for the layer working on the platform's own
 * files, and hands the list out by reference. The table is constant and lives as long as the
 * program, so callers may keep the reference.
 */
#include "core/win32file/win32_layer.h"

namespace Zelvarn::File {

namespace {

// The initialiser fills the table by position, so an entry put in, removed or moved shifts the
// ones behind it. The number beside an entry is its index times 4: Open is entry 18, so 72.
constexpr OpTable kWin32Table = {{
    &Win32::SupportsSparseFiles,  // 0
    &Win32::SetCwd,               // 4
    &Win32::Close,                // 8
    &Win32::Unsupported,          // 12
    &Win32::GetCwd,               // 16
    &Win32::ForEachFile,          // 20
    &Win32::GetKind,              // 24
    &Win32::Flush,                // 28
    &Win32::GetInfo,              // 32
    &Win32::GetFreeSpace,         // 36
    &Win32::GetPosition,          // 40
    &Win32::GetRootLength,        // 44
    &Win32::IsAbsolutePath,       // 48
    &Win32::IsReadOnly,           // 52
    &Win32::GetFullPath,          // 56
    &Win32::CreateDirectory,      // 60
    &Win32::Move,                 // 64
    &Win32::Copy,                 // 68
    &Win32::Open,                 // 72
    &Win32::Read,                 // 76
    &Win32::ReadAt,               // 80
    &Win32::RemoveDirectory,      // 84
    &Win32::Reopen,               // 88
    &Win32::SetSize,              // 92
    &Win32::SetInfo,              // 96
    &Win32::Seek,                 // 100
    &Win32::SetSparse,            // 104
    &Win32::ZeroRange,            // 108
    &Win32::Delete,               // 112
    &Win32::Write,                // 116
    &Win32::WriteAt,              // 120
    &Win32::Shutdown,             // 124
}};

}  // namespace

const OpTable& Win32LayerTable() {
    return kWin32Table;
}

}  // namespace Zelvarn::File
