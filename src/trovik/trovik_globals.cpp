#include "trovik/trovik_globals.h"

#include "core/system/get_module_directory.h"
#include "trovik/archive_record.h"
#include "trovik/bit_packed_tables.h"

namespace Zelvarn::Trovik {

TrovikGlobals& GetTrovikGlobals() {
    // Lives for the process: archives may be released by code running at exit.
    static TrovikGlobals* globals = [] {
        auto* created = new TrovikGlobals;
        if (!System::GetModuleDirectory(sizeof created->settings.baseFolder,
                                        created->settings.baseFolder))
            created->settings.baseFolder[0] = '\0';
        return created;
    }();
    return *globals;
}

TrovikSettings& GetTrovikSettings() {
    return GetTrovikGlobals().settings;
}

ArchiveRecord::ArchiveRecord() = default;
ArchiveRecord::~ArchiveRecord() = default;

}  // namespace Zelvarn::Trovik
