/*
 * Turns manifest text into a container of files, servers, paths, timeslots, transports and
 * parameters, then answers which URL a file is fetched from. Reading comes first: each line either
 * fills the item opened before it, opens a new one, or pulls in another manifest, which recurses
 * into the same container. The chain of manifests being read is shared by those nested calls and
 * serves to stop loops, limit depth and remember whether text came over the network. Linking must
 * follow reading, because items refer to each other by name and may appear in any order. Lookups
 * and the weighted choice of a server then work on the linked items.
 */
#include "streaming/manifest_info.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/file/path_id.h"
#include "core/file/read_whole_file.h"
#include "core/hash/md5.h"
#include "core/memory/memory.h"
#include "core/time/time.h"

namespace Zelvarn::Streaming {

namespace {

constexpr uint32_t kManifestCategory = 20;

void Report(const char* text) {
    File::AddError(0, text, kManifestCategory);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    return std::string(begin, end);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Compares no more than the prefix's length, and a text shorter than the prefix does not match
// because its terminator differs.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

std::unique_ptr<ManifestInfo>& Instance() {
    static std::unique_ptr<ManifestInfo> instance;
    return instance;
}

// A repeated name starts again from a fresh item; nothing of the earlier one is kept. The old item
// is destroyed, so raw pointers to items are taken only once reading is over, in LinkItems.
template <class Item>
Item* Replace(std::map<std::string, std::unique_ptr<Item>>& items, const std::string& name) {
    auto& slot = items[name];
    slot = std::make_unique<Item>(name);
    return slot.get();
}

}  // namespace

// Seeds the process-wide rand() sequence, which other users of rand() share.
ManifestRandomNumberGenerator::ManifestRandomNumberGenerator() {
    srand(static_cast<unsigned>(time(nullptr)));
}

// Zero is answered before the modulo, which would divide by it. A number from draw is reduced as
// well, so the result stays below n whatever draw returns.
uint32_t ManifestRandomNumberGenerator::Random(uint32_t n) {
    if (n == 0) return 0;
    if (draw) return draw(n) % n;
    return static_cast<uint32_t>(rand()) % n;
}

ManifestInfo::ManifestInfo() = default;

namespace Manifests {

// Looks at the spelling alone, without touching the disk; CreateItem then compares the resolved
// path with the base folder.
bool IsSafeLocalName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive
    size_t start = 0;
    // Runs one step past the last character so that the final part is tested too: in "a/.." the
    // ".." ends at i == 4, where no separator follows.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size()) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            if (c < 0x20 || c == 0x7F) return false;
            if (c != '/' && c != '\\') continue;
        }
        // Only a part of exactly two dots is refused; "..." and "..a" are ordinary names.
        if (name.compare(start, i - start, "..") == 0 && i - start == 2) return false;
        start = i + 1;
    }
    return true;
}

// The stream is closed before parsing, so a chain of nested manifests does not hold a file open
// per level. The buffer can be freed right after, since the parser copies keys and values into
// strings.
bool ReadDirectFile(ManifestInfo* info, const char* path) {
    File::StreamRecord* stream = nullptr;
    char* data = nullptr;
    uint32_t size = 0;
    const bool loaded = File::Open(path, File::kOpenReadExisting, &stream) &&
                        File::ReadWholeFile(stream, &data, &size);
    if (stream) File::Close(stream);
    if (!loaded) {
        Report("Manifests::ReadDirectFile - LoadFile failed");
        return false;
    }
    const bool ok = info->ReadDirectFileFromBuffer(data, size);
    Memory::Free(data);
    if (!ok) Report("Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed");
    return ok;
}

}  // namespace Manifests

// A local name is made a full path first, so that two spellings of one file compare equal in the
// loop check of ReadNested.
bool ManifestInfo::ReadFile(const char* pathOrUrl) {
    if (!pathOrUrl) return false;
    const std::string name = pathOrUrl;
    const bool isUrl = StartsWithNoCase(name, "http://");
    return ReadNested(isUrl ? name : File::ToFullPath(pathOrUrl), isUrl);
}

// Reads one manifest inside the chain of those being read.
bool ManifestInfo::ReadNested(const std::string& identity, bool fromNetwork) {
    // With eight manifests already in the chain a ninth is refused. Only manifests still being
    // read count, so the same one may be named twice side by side.
    if (reading_.size() >= static_cast<size_t>(kMaxManifestDepth)) return false;
    for (const auto& [name, remote] : reading_)
        if (name == identity) return false;
    // Being remote is inherited: whatever is read beneath a downloaded manifest is held to the
    // same limits as that manifest.
    const bool remote = fromNetwork || (!reading_.empty() && reading_.back().second);
    // Must be in place during the read, because the parser takes the last entry to learn whether
    // its own text is remote.
    reading_.emplace_back(identity, remote);
    bool ok;
    if (StartsWithNoCase(identity, "http://"))
        ok = ReadIndirectFileFromUrl(identity.c_str());
    else
        ok = Manifests::ReadDirectFile(this, identity.c_str());
    reading_.pop_back();
    return ok;
}

// Fails only for a file whose name or path id is refused; the other kinds are stored under their
// name as given. On success current points at the new item, which receives the attribute lines
// that follow.
bool ManifestInfo::CreateItem(const std::string& kind, const std::string& name,
                              Manifests::ManifestItem** current) {
    if (kind == "file") {
        if (!Manifests::IsSafeLocalName(name)) return false;
        const std::string root = File::ToFullPath(baseFolder.empty() ? "." : baseFolder.c_str());
        const std::string joined = baseFolder.empty() ? name : baseFolder + "/" + name;
        const std::string local = File::ToFullPath(joined.c_str());
        // The character after the root must be a separator: with root "/work", the path "/work2/x"
        // shares the prefix but has '2' there and is refused. A root that itself ends in '/' needs
        // no further separator.
        if (root.empty() || local.size() <= root.size() ||
            local.compare(0, root.size(), root) != 0 ||
            (local[root.size()] != '/' && root.back() != '/'))
            return false;
        // By its full path: the cache would give a relative spelling the id it had under
        // another working folder.
        const uint32_t id = File::GetPathId(File::ToFullPath(name.c_str()).c_str());
        if (id == 0) return false;
        auto item = std::make_unique<Manifests::FileItem>(name);
        item->localPath = local;
        item->listed = true;
        *current = item.get();
        // The pointer given out above stays valid, since moving the unique_ptr does not move the
        // item. An earlier file with the same id is destroyed here.
        files[id] = std::move(item);
    } else if (kind == "server") {
        *current = Replace(servers, name);
    } else if (kind == "serverpath") {
        *current = Replace(serverPaths, name);
    } else if (kind == "timeslot") {
        *current = Replace(timeslots, name);
    } else if (kind == "transport") {
        *current = Replace(transports, name);
    } else if (kind == "parameter") {
        *current = Replace(parameters, name);
    }
    return true;
}

// Parses line by line into this container and stops at the first hard error, leaving what was read
// so far in place. An empty text succeeds, and its digest is recorded like that of any other.
bool ManifestInfo::ReadDirectFileFromBuffer(const char* data, size_t length) {
    std::array<uint8_t, 16> digest;
    MD5(digest.data(), data, length);
    digests.push_back(digest);
    if (!data || length == 0) return true;
    // A NUL ends the text early, although the digest above covers the full length.
    const char* end = data + strnlen(data, length);
    const bool remote = !reading_.empty() && reading_.back().second;
    Manifests::ManifestItem* current = nullptr;
    static const char* const kKinds[] = {"file",     "server",    "serverpath",
                                         "timeslot", "transport", "parameter"};
    for (const char* p = data; p < end;) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        const char* lineStart = p;
        // Skips a whole run of line breaks, so "\r\n", a lone '\r' and blank lines need no
        // separate handling.
        p = lineEnd;
        while (p < end && (*p == '\r' || *p == '\n')) ++p;
        const std::string line = Trim(lineStart, lineEnd);
        if (line.empty()) continue;
        const size_t first = line.find('=');
        if (first == std::string::npos) {
            Report("ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed");
            return false;
        }
        const std::string key = Lower(Trim(line.data(), line.data() + first));
        // The key ends at the first '=' and the value begins after the last: "path=a=b=dir" gives
        // the key "path" and the value "dir".
        const size_t last = line.rfind('=');
        const std::string value = Trim(line.data() + last + 1, line.data() + line.size());
        if (key == "version") {
            version = static_cast<int32_t>(Manifests::ParseInteger(value));
            if (version == 1) return false;
        } else if (key == "manifest") {
            // Downloaded text may lead only to further downloads, so it cannot have files of the
            // local disk read as manifests.
            const bool isUrl = StartsWithNoCase(value, "http://");
            if (remote && !isUrl) {
                Report(
                    "ManifestInfo::ReadDirectFileFromBuffer - a downloaded manifest names a local "
                    "file");
                return false;
            }
            if (!ReadFile(value.c_str())) {
                Report("ManifestInfo::ReadDirectFileFromBuffer - manifest tag failed");
                return false;
            }
        } else if (key == "manifest_partial") {
            bool ok = false;
            // The prefix keeps these relative names apart from full paths and URLs in the chain.
            const std::string identity = "partial:" + value;
            bool looping = reading_.size() >= static_cast<size_t>(kMaxManifestDepth);
            for (const auto& entry : reading_) looping = looping || entry.first == identity;
            if (!looping) {
                // The list is filled from the servers read so far, so server lines have to stand
                // above a manifest_partial line to be used for it.
                if (!serverList || serverList->entries.empty()) FillServerList();
                // Entered as remote whatever the enclosing manifest is, because the content is
                // downloaded.
                reading_.emplace_back(identity, true);
                if (!serverList->entries.empty()) {
                    ok = ReadIndirectFile(serverList.get(), value.c_str());
                } else {
                    // With no server known, the value is first tried as a complete URL.
                    ok = ReadIndirectFileFromUrl(value.c_str()) ||
                         ReadIndirectFile(serverList.get(), value.c_str());
                }
                reading_.pop_back();
            }
            if (!ok) {
                Report("ManifestInfo::ReadDirectFileFromBuffer - manifest_partial tag failed");
                return false;
            }
        } else if (current && current->Parse(key, value)) {
            if (remote && key == "location" && dynamic_cast<Manifests::ServerItem*>(current) &&
                !StartsWithNoCase(value, "http://")) {
                Report(
                    "ManifestInfo::ReadDirectFileFromBuffer - a downloaded manifest names a local "
                    "file");
                return false;
            }
        } else {
            bool isKind = false;
            for (const char* kind : kKinds) isKind = isKind || key == kind;
            if (!isKind) {
                Report("ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed");
                // Without an open item, the attributes after an unknown tag are skipped too: in
                // "file=a, bogus=1, size=5" the size does not reach a. Reading resumes with the
                // next line that opens an item.
                current = nullptr;
                continue;
            }
            if (!CreateItem(key, value, &current)) {
                Report(
                    "ManifestInfo::ReadDirectFileFromBuffer - file name outside the work folder");
                return false;
            }
        }
    }
    return true;
}

// Carries on after a failure, so one missing name does not leave the other items unlinked. Call it
// once per reading: serverPath is overwritten with the path it named, and a second call would look
// that path up as a name.
bool ManifestInfo::LinkItems() {
    FillServerList();
    bool result = true;
    for (auto& [id, file] : files) {
        // FindFile does not give out such a file, so its missing names are no error.
        if (file->size <= 0) continue;
        if (!file->serverPath.empty()) {
            auto found = serverPaths.find(file->serverPath);
            if (found != serverPaths.end())
                file->serverPath = found->second->path;
            else
                result = false;
        }
        if (!file->transportName.empty()) {
            auto found = transports.find(file->transportName);
            if (found == transports.end()) {
                // Below version 2 an unknown transport leaves the pointer null and is no error; a
                // known but unusable one fails at any version.
                if (version >= 2) result = false;
            } else if (!found->second->IsUsable()) {
                result = false;
            } else {
                file->transport = found->second.get();
            }
        }
    }
    for (auto& [name, server] : servers) {
        for (const std::string& slotName : server->timeslotIds) {
            auto found = timeslots.find(slotName);
            if (found == timeslots.end()) {
                result = false;
                continue;
            }
            server->ApplyTimeslot(found->second->start, found->second->end, found->second->usage);
        }
    }
    return result;
}

const Manifests::FileItem* ManifestInfo::FindFile(uint32_t pathId) const {
    auto found = files.find(pathId);
    if (found == files.end() || !found->second->listed || found->second->size <= 0) return nullptr;
    return found->second.get();
}

Manifests::FileItem* ManifestInfo::FindFile(uint32_t pathId) {
    // Casting away const is valid here, since the item is held through a non-const unique_ptr.
    return const_cast<Manifests::FileItem*>(std::as_const(*this).FindFile(pathId));
}

void ManifestInfo::FillServerList() {
    if (!serverList) serverList = new URL::ServerList();
    for (auto& [name, server] : servers)
        if (!server->location.empty()) serverList->AddUrl(server->location.c_str());
}

// The base folder, flag, cancelled and the random generator keep their values.
void ManifestInfo::Reset() {
    servers.clear();
    timeslots.clear();
    serverPaths.clear();
    parameters.clear();
    transports.clear();
    files.clear();
    digests.clear();
    version = 0;
    text.clear();
    serverList.Release();
}

// Each candidate owns as many draws as its weight. With weights 100 and 50 the running totals are
// 100 and 150, so draws 0 to 99 pick the first and 100 to 149 the second. Unknown names in
// validServers are passed over, and an empty list stands for all servers.
std::string ManifestInfo::ChooseServer(const std::vector<std::string>& validServers) {
    Time::Calendar now{};
    Time::ToCalendar(Time::Now(), now);
    const int64_t timeOfDay = (int64_t{now.hour} * 60 + now.minute) * Manifests::kMinuteNanoseconds;
    std::vector<std::pair<Manifests::ServerItem*, uint32_t>> candidates;
    uint32_t total = 0;
    auto consider = [&](Manifests::ServerItem* server) {
        const int32_t weight = server->GetCurrentWeight(timeOfDay);
        if (weight <= 0) return;
        total += static_cast<uint32_t>(weight);
        candidates.emplace_back(server, total);
    };
    if (validServers.empty()) {
        for (auto& [name, server] : servers) consider(server.get());
    } else {
        for (const std::string& name : validServers) {
            auto found = servers.find(name);
            if (found != servers.end()) consider(found->second.get());
        }
    }
    if (total == 0) return {};
    const uint32_t r = random.Random(total);
    for (auto& [server, runningTotal] : candidates) {
        if (runningTotal > r) {
            ++server->useCount;
            return server->location;
        }
    }
    return {};
}

// Expects linked items, because serverPath holds the path only after LinkItems. Each call draws a
// server anew and counts as a use of it, so two calls may give different URLs.
std::string ManifestInfo::GetFileUrl(uint32_t pathId) {
    const Manifests::FileItem* file = FindFile(pathId);
    if (!file) return {};
    return ChooseServer(file->validServers) + file->serverPath + file->serverFileName;
}

// A server is matched when its location is a prefix of the url, ignoring case. Being inactive
// takes away its weight, so ChooseServer no longer picks it.
void ManifestInfo::DeactivateServer(const char* url, uint32_t pathId) {
    if (!url || !FindFile(pathId)) return;
    for (auto& [name, server] : servers) {
        if (server->canDeactivate > 0 && !server->location.empty() &&
            strncasecmp(url, server->location.c_str(), server->location.size()) == 0)
            server->active = false;
    }
}

// The pointer is valid until FreeManifestInfo; a call after that creates an empty container.
ManifestInfo* GetManifestInfo() {
    auto& instance = Instance();
    if (!instance) instance = std::make_unique<ManifestInfo>();
    return instance.get();
}

void FreeManifestInfo() {
    Instance().reset();
}

bool LoadManifest(ManifestInfo* info, const char* manifest, const char* baseFolder, bool flag) {
    if (!manifest) return true;
    // Set before reading, since CreateItem resolves each file name against it. A null folder keeps
    // the one already set, and a null manifest returns before anything changes.
    if (baseFolder) info->baseFolder = baseFolder;
    if (!info->ReadFile(manifest)) return false;
    if (!info->LinkItems()) return false;
    if (flag) info->flag = true;
    return true;
}

}  // namespace Zelvarn::Streaming
