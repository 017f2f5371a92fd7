#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "debug/crash_context.h"
#include "debug/exception.h"

// Crash reporting: when a fault reaches the top of a thread, the installed handler describes
// it, lets the registered error handlers write a text report and a dump into a folder
// "Errors" beside the program, starts the external error reporter on both files, and ends the
// process with exit code 1.
namespace Zelvarn::Debug {

inline constexpr size_t kPathSize = 260;

struct ErrorReportConfig {
    char reporterPath[kPathSize];   // the error reporter; empty: none
    char programFolder[kPathSize];  // with its trailing separator; also where symbols are sought
    char projectName[64];
    char secondName[64];  // follows the project name in the report header
    int32_t projectId;
    int32_t build;
    int32_t scrutorProjectId;
    char buildNumber[64];
    char priority[16];
    char platform[32];
    char module[32];
    char application[32];
};

inline constexpr uint32_t kFatalExceptionCode = 0x13370001;
inline constexpr char kFatalExceptionTitle[] = "Fatal Exception";

struct ErrorTexts {
    char shortText[128];
    char title[128];
    char dialogText[2048];
    char programPath[kPathSize];
    char programFolder[kPathSize];  // with its trailing separator
    char programName[64];           // the file name without its extension
    char timeStamp[64];
    char reportsFolder[kPathSize];
};

struct ErrorEvent {
    uint32_t code = kFatalExceptionCode;
    uint32_t exitCode = 1;
    int32_t line = -1;  // no source line
    const char* description = nullptr;
    const char* detail = nullptr;
    CrashContext* context = nullptr;
    ErrorTexts* texts = nullptr;
};

using ErrorHandler = void (*)(ErrorEvent* event);
using ErrorFilter = bool (*)(ErrorEvent* event);
inline constexpr int kMaxErrorHandlers = 15;

// Zeroes the config, names the project "Bootstrapper", sets the ids and the program folder.
void InitErrorReportConfig(ErrorReportConfig* config, int32_t projectId, int32_t build);

// The first of the names (joined to the folder) that exists becomes the reporter path; none
// leaves it empty.
void FindErrorReporter(ErrorReportConfig* config, std::span<const char* const> names,
                       const char* folder);

// The first call installs the handler and registers the report, the dump and the reporter
// handlers; later calls only take the config's reporter path.
void InstallCrashHandler(const ErrorReportConfig* config);

// Gives the calling thread its own stack for the crash handler, so that a stack overflow on it
// is reported too; for threads the program starts (the thread that installs the handler has
// one already).
bool PrepareThreadForCrashHandler();

// The installed configuration (all zero before InstallCrashHandler).
const ErrorReportConfig& InstalledErrorReportConfig();

// Adds a handler (its filter always answers true); false when 15 are registered already.
bool AddErrorHandler(ErrorHandler handler);

// The program's name (64 bytes, without extension), path and folder (260 bytes each, the
// folder with its trailing separator); each may be null. A path that does not fit leaves
// the outputs empty.
void GetProgramPathParts(char* name, char* path, char* folder);

// --- The handling of one fault ---

// The handler installed for faults: describes the exception, claims the event, handles it
// (which ends the process) and answers 0 (leave it to the system) when it returns at all.
int32_t TopLevelExceptionFilter(ExceptionPointers* pointers);

// The name of an exception code ("ACCESS_VIOLATION"; "unknown exception" outside the table),
// at most size - 1 characters.
void ExceptionName(uint32_t code, char* out, size_t size);
// "0x%08X (%s) at %04X:%016lX": code, name, code selector and exception address.
void FormatExceptionDescription(const ExceptionRecord& record, uint16_t codeSelector, char* out,
                                size_t size);
// The access-violation sentence, or an empty text for any other exception.
void FormatExceptionDetail(const ExceptionRecord& record, char* out, size_t size);

// Claims the one event for the calling thread and resets it; null when a thread owns it.
ErrorEvent* BeginErrorEvent();
void EndErrorEvent(ErrorEvent* event);
// The thread that owns the event, 0 for none.
uint32_t ErrorEventOwner();

// One thread at a time into HandleErrorEvent; false when another is inside or it returned.
bool HandleErrorEventOnce(ErrorEvent* event);
// Fills the texts, runs the handlers and ends the process; false when it returns at all.
bool HandleErrorEvent(ErrorEvent* event);

// "%04d-%02d-%02d %02d.%02d.%02d" of the local time.
void MakeTimeStamp(char* out, size_t size);
// The reports folder: "Errors" in the program folder (made 0700), else the program folder.
void CreateErrorsFolder(ErrorTexts* texts);
void FormatShortErrorText(const ErrorEvent& event, char* out, size_t size);
void FormatDialogText(const ErrorEvent& event, char* out, size_t size);
// "<time stamp> <kind>.<extension>" joined to the folder in path (kPathSize bytes); false
// (and path emptied) when it does not fit.
bool MakeReportFileName(const ErrorEvent& event, const char* kind, const char* extension,
                        char* path);

// The paths the handlers wrote to, empty until set; kept until the process ends.
const char* ReportPath();
const char* DumpPath();
void SetReportPath(const char* path);
void SetDumpPath(const char* path);

// "%s: %s (build %d)" with the project name, the second name and the build of the installed
// configuration: the header of the report and the dump's user stream.
void FormatReportHeaderText(char* out, size_t size);

// The three handlers InstallCrashHandler registers, in this order.
void ReportHandler(ErrorEvent* event);
void MinidumpHandler(ErrorEvent* event);
void ReporterHandler(ErrorEvent* event);

// Starts the reporter on the report (and "-attachment" and the dump when there is one).
void LaunchErrorReporter();

}  // namespace Zelvarn::Debug
