#pragma once

#include <cstddef>
#include <cstdint>

#include "core/process/capture_stack.h"
#include "debug/crash_context.h"
#include "debug/error_report.h"

// The text crash report: a CRLF file of a header, the event's dialog text, key blocks that
// the receiving side reads by name, the stacks of every thread, the loaded modules, and the
// registers and raw memory at the crash.
namespace Zelvarn::Debug {

// The abstract line writer.
class ILogWriter {
  public:
    virtual ~ILogWriter() = default;
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Lines into the open report file.
class ScrutorReport : public ILogWriter {
  public:
    explicit ScrutorReport(int file) : file_(file) {}
    // Only forgets the file; whoever opened it closes it.
    ~ScrutorReport() override { file_ = -1; }

    // At most 509 characters of the formatted text (a null format counts as empty), then CRLF.
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // The text and CRLF, in one write.
    void WriteLine(const char* text);
    int file() const { return file_; }

  private:
    int file_;
};

inline constexpr size_t kMaxReportLine = 509;

// "<key:>\r\n" value "\r\n<:key>\r\n\r\n", in one write.
void WriteKeyBlock(ScrutorReport* report, const char* key, const char* value);
// "\r\n", the text with each LF that does not follow a CR as CRLF, then CRLF unless the text
// ends with LF.
void WriteTextCrlf(int file, const char* text);

// The header block; written only by the outermost caller.
void WriteReportHeader(const char* header, ILogWriter* writer);
void WriteRuleLine(ILogWriter* writer, char c, int count);
void WriteSectionHeader(ILogWriter* writer, const char* title);
// (count + 15) / 16 lines of 16 bytes from start; an unreadable line ends the dump.
void WriteHexLines(ILogWriter* writer, uint32_t count, uintptr_t start);
void WriteRegisters(ILogWriter* writer, const CrashContext& context);
// 16 code bytes at the instruction and 1024 stack bytes; without a context, the caller's
// stack only.
void WriteMemoryDump(ILogWriter* writer, const CrashContext* context);
// Registers and memory between two rules; not while another full dump is being written.
void WriteFullDump(ILogWriter* writer, const CrashContext* context);

// A frame with what the symbols say about it.
struct FrameRecord {
    CapturedFrame frame;
    char moduleName[80];
    char symbolName[256];
    uint32_t displacement;
    char sourceFile[80];  // the file-name part only
    uint32_t line;
};

// Fills the frame's symbol data for the address (module, symbol and displacement, source
// line); what is not known stays empty.
void SymbolizeAddress(FrameRecord* record, uintptr_t address);
// "<pc> <module>", then the symbol and the source line, each after padding to the column;
// the DBG-ADDR form when there is no symbol.
void FormatFrameLine(const FrameRecord& record, char* out, size_t size);
// "DBG-ADDR<pc>(\"module\")".
void FormatDbgAddrLine(const FrameRecord& record, char* out, size_t size);

struct ModuleRecord {
    uintptr_t base;
    uint32_t sizeOfImage;
    char moduleName[256];
    char debugFileName[256];  // the file that holds the module's symbols
    uint32_t signature;
    uint8_t guid[16];  // the first 16 bytes of the GNU build id
    uint32_t age;
    uint32_t timeStamp;
    // The build stamp of the maker's build system (0: none; ELF modules carry none).
    uint32_t stampBuildId;
    uint8_t gnuBuildId[64];
    uint32_t gnuBuildIdSize;
};

// The module loaded at base; false when its headers cannot be read or are not ELF.
bool ReadModuleInfo(uintptr_t base, ModuleRecord* record);
// One callback per loaded module, in the loader's order, until it answers false.
bool EnumerateModules(bool (*callback)(const ModuleRecord& record, void* context), void* context);
void FormatModuleLine(const ModuleRecord& record, char* out, size_t size);
void WriteModuleBlock(ScrutorReport* report);

// A captured stack with its frame count; exact marks frames whose program counter is the
// instruction itself rather than a return address.
struct ThreadStack {
    CapturedStack stack;
    uint32_t count;
    bool exact[kMaxCapturedFrames];
};

// The stack of the crash: from the signal context when there is one, else from the
// registers.
void CaptureCrashStack(ThreadStack* out, const CrashContext& context);
// The calling thread's stack first, then every other thread's, at most max; the count.
int CaptureThreadStacks(ThreadStack* stacks, int max);

void WriteScrutorBlocks(ScrutorReport* report, ErrorEvent* event);

}  // namespace Zelvarn::Debug
