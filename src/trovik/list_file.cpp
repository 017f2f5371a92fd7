/*
 * Turns an archive's listfile into a sorted table of names and works out whether that table covers
 * the archive. AcquireListFile drives it: the first user loads the tables, reads the text once and
 * matches the listed names against either the classic hash table or the bit-packed tables. Later
 * users share the result through a use count, and ReleaseListFile drops the table with the last of
 * them. The text itself stays in the archive record, so a later rebuild does not read it again.
 */
#include "trovik/list_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/string/compare.h"
#include "trovik/diagnostics.h"
#include "trovik/archive_lookup.h"
#include "trovik/archive_tables.h"
#include "trovik/bit_packed_tables.h"
#include "trovik/qfile.h"

namespace Zelvarn::Trovik {
namespace {

// These are looked up whether or not the listfile names them, and are stored with
// kSpecialBlockIndex in place of their block.
constexpr const char* kSpecialNames[] = {kListFileName, kAttributesName, kSignatureName,
                                         kPatchMetadataName};

struct KeyedEntry {
    // Hash A in the low 32 bits and hash B in the high ones, to compare directly with
    // HashArchiveNamePair.
    uint64_t key;
    uint32_t blockIndex;
    uint32_t slot;
};

void SortNameTable(std::vector<NameTableEntry>* table) {
    std::sort(table->begin(), table->end(), [](const NameTableEntry& a, const NameTableEntry& b) {
        const int order = String::CompareNoCase(a.name.c_str(), b.name.c_str());
        // Names that differ only in case compare equal, so the block index decides their order.
        return order != 0 ? order < 0 : a.blockIndex < b.blockIndex;
    });
}

// Classic tables: a name counts when some live entry carries its key; entries left without a
// name make the table incomplete.
void VerifyListFile(ArchiveRecord* archive) {
    std::vector<KeyedEntry> live;
    for (uint64_t slot = 0; slot < archive->hashTable.size(); ++slot) {
        const ArchiveHashEntry& e = archive->hashTable[slot];
        // Values from kHashEntryDeleted up mark slots that hold no file.
        if (e.blockIndex < kHashEntryDeleted)
            live.push_back({uint64_t{e.nameHashA} | uint64_t{e.nameHashB} << 32, e.blockIndex,
                            static_cast<uint32_t>(slot)});
    }
    std::sort(live.begin(), live.end(),
              [](const KeyedEntry& a, const KeyedEntry& b) { return a.key < b.key; });
    std::vector<bool> marked(live.size(), false);
    size_t markedCount = 0;

    auto add = [&](const std::string& name, bool special) {
        const uint64_t key = HashArchiveNamePair(name.c_str());
        auto first = std::lower_bound(live.begin(), live.end(), key,
                                      [](const KeyedEntry& e, uint64_t k) { return e.key < k; });
        if (first == live.end() || first->key != key) {
            PrintDiagnosticF("Listfile references unknown file \"%s\"!\n", name.c_str());
            return;
        }
        const size_t at = static_cast<size_t>(first - live.begin());
        // A name listed twice is one name.
        if (marked[at]) return;
        archive->nameTable.push_back({name, special ? kSpecialBlockIndex : first->blockIndex});
        // Several entries may share a key, and one name covers them all. With live keys 5, 5 and
        // 9, a name with key 5 marks two; if nothing matches 9, two of three are marked and the
        // table is incomplete.
        for (size_t i = at; i < live.size() && live[i].key == key; ++i) {
            marked[i] = true;
            ++markedCount;
        }
    };
    // Special names go first, so a listfile that lists one of them again finds it marked and
    // cannot replace its special index.
    for (const char* special : kSpecialNames) add(special, true);
    ForEachListedName(*archive, [&](std::string_view name) {
        add(std::string(name), false);
        return true;
    });
    SortNameTable(&archive->nameTable);
    archive->nameTableComplete = markedCount == live.size();
    if (!archive->nameTableComplete)
        PrintDiagnosticF("Archive \"%s\" has an incomplete listfile!\n", archive->name);
}

void VerifyBitPackedListFile(ArchiveRecord* archive) {
    const BitPackedHashTable& het = *archive->hetTable;
    const BitPackedBlockTable& bet = *archive->betTable;
    std::vector<bool> added(bet.count(), false);
    auto add = [&](const std::string& name, bool special) {
        const uint32_t block = het.Lookup(het.NameKey(name.c_str()), bet);
        // Repeats are found by block here, not by key: the first name that leads to a block is
        // kept. Names that are not found are passed over silently.
        if (block == kBitPackedNotFound || added[block]) return;
        added[block] = true;
        archive->nameTable.push_back({name, special ? kSpecialBlockIndex : block});
    };
    for (const char* special : kSpecialNames) add(special, true);
    ForEachListedName(*archive, [&](std::string_view name) {
        add(std::string(name), false);
        return true;
    });
    SortNameTable(&archive->nameTable);
    archive->nameTableComplete = true;
}

}  // namespace

bool ReadListFile(ArchiveRecord* archive) {
    if (archive->listTextRead) return !archive->listText.empty();
    // Set before the attempt, so a failed read is not tried again; later calls answer from whether
    // there is text.
    archive->listTextRead = true;
    HQFILERecord* file = nullptr;
    if (QFileOpenFileEx(archive->handle, kListFileName, nullptr, kFileIncludeClosed, &file, nullptr,
                        -1) != 1)
        return false;
    const int64_t size = QFileGetFileSize(file);
    uint32_t read = 0;
    // The read takes a 32-bit length, so larger files are refused, and so are empty ones. A short
    // read counts as failure.
    const bool ok =
        size > 0 && size <= UINT32_MAX &&
        archive->listText.Allocate(static_cast<uint64_t>(size), false) &&
        QFileReadFile(file, archive->listText.data(), static_cast<uint32_t>(size), &read) &&
        read == size;
    QFileCloseFile(file);
    // Drops a partly filled buffer, which would otherwise be parsed as names.
    if (!ok) archive->listText.Reset();
    return ok;
}

bool ForEachListedName(const ArchiveRecord& archive,
                       const std::function<bool(std::string_view name)>& callback) {
    const char* text = reinterpret_cast<const char*>(archive.listText.data());
    const uint64_t size = archive.listText.size();
    uint64_t start = 0;
    // For "a\r\n\r\nb\n", the CR at 1 ends "a" and the LF after it is skipped, the CR at 3 ends an
    // empty run, and the LF at 6 ends "b".
    for (uint64_t i = 0; i < size; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        const uint64_t length = i - start;
        if (length > 0 && length <= kMaxNameLength &&
            !callback(std::string_view(text + start, static_cast<size_t>(length))))
            return false;
        if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return true;
}

bool AcquireListFile(ArchiveRecord* archive) {
    CriticalSectionLock hold(&archive->lock);
    // The use is counted even when the answer is false, so each acquire needs its own release.
    if (archive->nameTableUses++ > 0) return archive->nameTableComplete;
    InitializeTables(archive);
    // The result is ignored on purpose: without text, the table still gets the special names that
    // exist.
    ReadListFile(archive);
    archive->nameTable.clear();
    if (archive->hetTable && archive->hashTable.empty())
        VerifyBitPackedListFile(archive);
    else
        VerifyListFile(archive);
    return archive->nameTableComplete;
}

void ReleaseListFile(ArchiveRecord* archive) {
    CriticalSectionLock hold(&archive->lock);
    // A release without a matching acquire changes nothing.
    if (archive->nameTableUses <= 0 || --archive->nameTableUses > 0) return;
    archive->nameTable.clear();
    archive->nameTable.shrink_to_fit();
    archive->nameTableComplete = false;
}

}  // namespace Zelvarn::Trovik
