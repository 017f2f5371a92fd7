#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "trovik/archive_ptr.h"

namespace Zelvarn::Trovik {
class Enumerator;
}

// Writes the members of a downloaded package into a folder so that a half-finished extraction
// never replaces a working install: each top-level entry is written under its name with
// ".temp" appended, and only once every member is complete are the old entries moved aside
// (".trash"), the new ones moved into place and the old ones deleted. A commit that fails
// halfway is rolled back. The extracted files can be checked against the MD5s the archive
// records. Failures are thrown as BootstrapperException with the codes below.
namespace Bootstrapper {

class IGuiController;

enum class VerifyResult { kVerified, kFailed, kCancelled };

// 12 no room for a member, 50 a folder cannot be made, 51 a file cannot be created, 52 a file
// cannot be written, 53 a member cannot be read (or has a name that would leave the folder),
// 54 the enumeration failed, 55 the commit's renames failed, 73 no enumerator.
struct ExtractionJob {
    std::string destination;
    Zelvarn::Trovik::ArchiveHandle archive = 0;  // replaced by a view for a sub-path
    IGuiController* controller = nullptr;        // for its quit flag; may be null
    uint32_t extractedFiles = 0;
    // The top-level entries written under ".temp" names, without the suffix.
    std::set<std::string> written;
    // With verify, ExtractArchive checks the new files under their ".temp" names and commits
    // them only when they pass; the outcome is kept in verification.
    bool verify = false;
    VerifyResult verification = VerifyResult::kCancelled;
    // VerifyFile and VerifyExtractedFiles look at the ".temp" names instead of the final ones.
    bool temporaryNames = false;
    // The pause between commit attempts; tests replace it.
    std::function<void(uint32_t milliseconds)> sleep;
};

// The destination, a separator, the entry's first component with ".temp", then the rest of
// the entry ('\' becomes '/'). Empty when the name is unsafe (rooted, "..", control
// characters, empty components) or the result would not fit in 519 characters.
std::string MakeTempPath(const ExtractionJob& job, const std::string& entry);

// The whole extraction of the archive (or of its sub-path) into the destination; without a
// quit request (and, with verify, when every new file passed) it ends with the commit. The job's
// extracted-file count tells what was written.
void ExtractArchive(ExtractionJob& job, const std::string& subPath);
// A view of the sub-path (when not empty) replaces the job's archive; then an enumerator of
// every file and folder. False when none could be opened.
bool OpenArchiveView(ExtractionJob& job, const std::string& subPath,
                     Zelvarn::Trovik::Enumerator** out);
void ExtractAll(ExtractionJob& job, Zelvarn::Trovik::Enumerator* enumerator);
void ExtractFile(const std::string& name, ExtractionJob& job);
void CreateTemporaryDirectory(ExtractionJob& job, const std::string& entry);
// Makes the folder that holds the path, with its parents (the caller's own path: links on
// the way are followed; below an extraction's destination none is). Throws 50.
void CreateParentDirectory(const std::string& path);
void CommitExtractedFiles(ExtractionJob& job);
// Every member must be on disk with its recorded MD5. A quit request answers kCancelled.
VerifyResult VerifyExtractedFiles(ExtractionJob& job, Zelvarn::Trovik::Enumerator* enumerator);
bool VerifyFile(ExtractionJob& job, const std::string& name);

// Restores ".trash" entries whose original is missing (an interrupted commit) and removes the
// other ".trash" and every ".temp" top-level entry of the folder.
void CleanUpExtractionLeftovers(const std::string& destination);

}  // namespace Bootstrapper
