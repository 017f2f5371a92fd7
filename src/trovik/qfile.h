#pragma once

#include <cstdint>

#include "trovik/archive_format.h"
#include "trovik/archive_ptr.h"
#include "trovik/archive_record.h"
#include "trovik/file_object.h"
#include "trovik/trovik_error.h"
#include "trovik/trovik_globals.h"

// The archive library's C-style functions. Each answers a success flag (or the result code
// it names) and reports failures as messages with code and category 4 in the calling
// thread's error record; the message names the function first.
namespace Zelvarn::Trovik {

// ---- Archives --------------------------------------------------------------------------

// Opens an archive file (or a folder, as an archive without storage). A relative path that
// names nothing is taken below the base folder.
bool QFileOpenArchive(const char* path, uint32_t priority, uint32_t flags, ArchiveHandle* out);
// Opens the archive held in an open file record; the archive takes its own reference.
bool QFileOpenArchiveFromStream(HQFILERecord* stream, const char* path, uint32_t priority,
                                uint32_t flags, ArchiveHandle* out);
bool OpenDirectoryAsArchive(const char* path, uint32_t priority, uint32_t flags,
                            ArchiveHandle* out);
// The members below a folder of an open archive.
bool QFileOpenArchiveView(ArchiveHandle archive, const char* subfolder, uint32_t priority,
                          ArchiveHandle* out);
bool QFileCloseArchive(ArchiveHandle archive);
// out: kNameBufferSize bytes.
bool QFileGetArchiveName(char* out, ArchiveHandle archive);

// ---- Members and loose files -----------------------------------------------------------

// Answers 0 on failure, 1 for a member, 2 for a loose file. md5 (16 bytes, all zero or null
// for any) must match the member's attributes; blockIndex (optional) is in/out, -1 to look
// the name up; expectedStoredSize is -1 for any.
int QFileOpenFileEx(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t flags,
                    HQFILERecord** out, int64_t* blockIndex, int64_t expectedStoredSize);
int QFileOpenFile(ArchiveHandle archive, const char* name, uint32_t flags, HQFILERecord** out);
// Reads at the file's position and advances it. At the end of the file: true with 0 bytes
// when count is given, false without.
bool QFileReadFile(HQFILERecord* file, void* buffer, uint32_t count, uint32_t* done);
bool QFileWriteFile(HQFILERecord* file, const void* buffer, uint32_t count);
// A negative position becomes 0.
void QFileSetFilePointer(HQFILERecord* file, int64_t position);
// Drops the caller's reference; the last one closes the file. The result is the close's.
bool QFileCloseFile(HQFILERecord* file);
// 0 none (delete markers too), 1 member, 2 loose file below a folder archive, 3 loose file.
int QFileExists(ArchiveHandle archive, const char* name);
bool QFileIsDeleteMarker(ArchiveHandle archive, const char* name, uint32_t flags);
// The block entry of a found member, with the holding archive.
bool QFileGetFileEntry(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t flags,
                       ArchiveHandle* holder, ArchivePtr* holderArchive, ArchiveBlockEntry* entry);
// Reads a whole file into a new buffer with extraZeros zero bytes behind it; free it with
// QFileUnloadFile.
bool QFileLoadFile(ArchiveHandle archive, const char* name, void** data, uint32_t* size,
                   uint32_t extraZeros, uint32_t flags);
bool QFileUnloadFile(void* data);

// QFileCreateFile flags besides the member's file flags (kFileCompress, kFileSingleUnit,
// kFilePatch) and the file-object flags it keeps (kFileWrite, kFileLocked, kFileRaw).
enum CreateFlag : uint32_t {
    kCreateReplace = 0x1,    // an existing member (or loose file) of the name is replaced
    kCreateLooseFile = 0x2,  // a loose file at the path, below the base folder when relative
};
// A new member of `size` bytes in a writable archive, placed by its first write and existing
// once its last byte is written; or a loose file. Names with CR or LF, and member names that
// would leave their folder (rooted, "..", control characters), are refused.
bool QFileCreateFile(const char* name, ArchiveHandle archive, uint32_t size, uint32_t flags,
                     HQFILERecord** out);
// 0 on failure, 1 when a member was deleted, 2 for a loose file below a folder archive.
int QFileDeleteFile(ArchiveHandle archive, const char* name);

// Getters; all tolerate a record without file object.
File::StreamRecord* QFileGetStream(HQFILERecord* file);
File::StreamRecord* QFileGetArchiveStream(HQFILERecord* file);
int64_t QFileGetFilePointer(HQFILERecord* file);
int64_t QFileGetFileSize(HQFILERecord* file);
uint64_t QFileGetCompressedSize(HQFILERecord* file);
uint64_t QFileGetArchiveOffset(HQFILERecord* file);
const char* QFileGetFileName(HQFILERecord* file);
ArchiveHandle QFileGetArchiveHandle(HQFILERecord* file);
ArchiveHandle QFileGetSourceArchiveHandle(HQFILERecord* file);
// Logical position and length in; stored position and length out.
bool QFileGetPhysicalSpan(HQFILERecord* file, uint64_t* position, uint64_t* length);

// ---- Library ---------------------------------------------------------------------------

// The subsystem's shutdown callback. This library starts no archive workers, so there is
// nothing left to stop.
void TrovikShutdown();

// Retries of a failed read sleep through this; tests replace it.
using SleepFunction = void (*)(uint32_t milliseconds);
void SetReadRetrySleep(SleepFunction sleep);

// Re-fetches a damaged member; repair on demand is switched off in this program, so the base
// form answers false. A repair implementation installs itself here.
using RepairFunction = bool (*)(HQFILERecord* file);
void SetRepairFileRange(RepairFunction repair);

}  // namespace Zelvarn::Trovik

namespace System_QFile {

// The header search and acceptance of an opening archive.
bool s_OpenArchive(Zelvarn::Trovik::ArchiveRecord* archive, uint32_t flags,
                   Zelvarn::Trovik::ArchiveHandle* out);

}  // namespace System_QFile
