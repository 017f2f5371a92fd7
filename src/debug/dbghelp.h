#pragma once

// The symbol machinery every symbol look-up and stack walk of the crash reports goes through
// (the stand-in for the platform's debug-help library): a symbol session over the process's
// modules, opened on first use and closed when its last user lets go.
namespace Zelvarn::Debug {

// True when the symbol machinery is there; false when an earlier try failed (until a release).
bool LoadDbgHelp();
// Closes the symbol session and forgets the earlier try.
void ReleaseDbgHelp();
// A use of the machinery: the first use opens the symbol session (InitSymbols), the release
// of the last closes it. A spin lock guards the use count, so a signal handler may call it.
void LockDbgHelp();
void UnlockDbgHelp();
// Opens the symbol session with the configured program folder as the search path.
bool InitSymbols();

// The critical section that serialises every symbol call; the owning thread may enter again.
void EnterDbgHelp();
void LeaveDbgHelp();

class DbgHelpSection {
  public:
    DbgHelpSection() { EnterDbgHelp(); }
    ~DbgHelpSection() { LeaveDbgHelp(); }
    DbgHelpSection(const DbgHelpSection&) = delete;
    DbgHelpSection& operator=(const DbgHelpSection&) = delete;
};

}  // namespace Zelvarn::Debug
