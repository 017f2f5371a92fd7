/*
 * Keeps each registry hive as a JSON document on disk and carries out key and value operations on
 * it. An operation locates the hive, locks its folder, loads and checks the whole document, then
 * runs a small function on the root object. Read stops there, while Change writes the document
 * back if that function succeeded. No hive stays in memory between calls, so the files and the
 * folder lock are the only shared state. A failed step returns its status and skips those after
 * it.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/string/compare.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file/safe_open.h"
#include "platform/identity/identity.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"

namespace platform::registry {
namespace {

using Zelvarn::String::EqualNoCase;

// Owns a descriptor and closes it on scope exit; a negative one means none. Copying is disabled
// because two owners would close the same descriptor twice. For the folder lock, closing is also
// what releases the flock.
class ScopedFd {
  public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

std::vector<std::string_view> SplitKeyPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t separator = path.find('\\');
        std::string_view part = path.substr(0, separator);
        if (!part.empty()) parts.push_back(part);
        if (separator == std::string_view::npos) break;
        path.remove_prefix(separator + 1);
    }
    return parts;
}

// Which of the six kinds an element holds.
class KindVisitor : public json::ConstVisitor {
  public:
    enum Kind { kNull, kBoolean, kString, kNumber, kObject, kArray };
    void Visit(const json::Null&) override { kind = kNull; }
    void Visit(const json::Boolean&) override { kind = kBoolean; }
    void Visit(const json::String&) override { kind = kString; }
    void Visit(const json::Number&) override { kind = kNumber; }
    void Visit(const json::Object&) override { kind = kObject; }
    void Visit(const json::Array&) override { kind = kArray; }
    Kind kind = kNull;
};

KindVisitor::Kind KindOf(const json::UnknownElement& element) {
    KindVisitor visitor;
    element.Accept(visitor);
    return visitor.kind;
}

// A value is an object whose "type" is text; everything else that is an object is a key.
bool IsValueRecord(const json::UnknownElement& element) {
    if (KindOf(element) != KindVisitor::kObject) return false;
    const json::Object& object = element.AsObject();
    // A subkey named "type" does not turn its parent into a value, since that member is an object
    // and not text.
    auto type = object.Find("type");
    return type != object.end() && KindOf(type->element) == KindVisitor::kString;
}

json::Object::Iterator FindMember(json::Object& parent, std::string_view name) {
    for (auto it = parent.begin(); it != parent.end(); ++it)
        if (EqualNoCase(it->name, name)) return it;
    return parent.end();
}

json::Object* FindSubkey(json::Object& parent, std::string_view name) {
    auto it = FindMember(parent, name);
    if (it == parent.end() || IsValueRecord(it->element) ||
        KindOf(it->element) != KindVisitor::kObject)
        return nullptr;
    return &it->element.ToObject();
}

json::Object* FindKey(json::Object& root, std::string_view path) {
    json::Object* key = &root;
    for (std::string_view part : SplitKeyPath(path)) {
        key = FindSubkey(*key, part);
        if (!key) return nullptr;
    }
    return key;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The result is written only once the type name, the digit count and each digit have passed, so a
// failed decode leaves the caller's value untouched.
bool DecodeValue(const json::Object& record, Value* value) {
    auto type = record.Find("type");
    auto data = record.Find("data");
    if (type == record.end() || data == record.end() ||
        KindOf(data->element) != KindVisitor::kString)
        return false;
    uint32_t typeCode;
    if (!ValueTypeFromName(type->element.AsString().Value(), &typeCode)) return false;
    const std::string& hex = data->element.AsString().Value();
    if (hex.size() % 2 != 0) return false;
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int high = HexDigit(hex[2 * i]);
        int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // Two digits make one byte, high half first: "0A" gives 0 * 16 + 10 = 10.
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    value->type = typeCode;
    value->data = std::move(bytes);
    return true;
}

// The reverse of DecodeValue, in lower case: 0xd2 splits into 13 and 2 and becomes "d2". The type
// must have a name, which SetValue checks beforehand.
json::Object EncodeValue(const Value& value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(value.data.size() * 2);
    for (uint8_t byte : value.data) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    json::Object record;
    record["type"] = json::String(std::string(ValueTypeName(value.type)));
    record["data"] = json::String(hex);
    return record;
}

struct HiveFiles {
    std::string folder;
    std::string file;
};

// Keys nest at most this deep, so that a hive (the root object, its keys, a value record)
// never nests deeper than the JSON reader reads.
constexpr size_t kMaxKeyDepth = json::Reader::kMaxDepth - 2;

// Far above any real hive; a larger file is not one of ours.
constexpr size_t kMaxHiveBytes = 16u << 20;

// Whether what lies at the hive's name is a file (or nothing), as opposed to a FIFO, a link,
// a device or a folder.
bool IsRegularOrMissing(const HiveFiles& files) {
    // lstat looks at a link itself rather than at its target, so a link is not taken for a regular
    // file. A failure other than ENOENT answers false.
    struct stat st;
    if (::lstat(files.file.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool Locate(Hive hive, HiveFiles* files) {
    if (!machine::MachineFolder("registry", &files->folder)) return false;
    files->file = files->folder + (hive == Hive::kCurrentUser ? "/HKCU.json" : "/HKLM.json");
    return true;
}

// Locks the registry folder: shared for reading, exclusive for a change.
uint32_t Lock(const HiveFiles& files, int operation, ScopedFd* lock) {
    // The folder is locked rather than the hive, because Save renames a new file over the hive,
    // and a lock on the old file would no longer keep others out. One lock therefore covers both
    // hives. Each call opens the folder anew, so flock also keeps threads of one process apart.
    lock->reset(::open(files.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock->get() < 0) return kIoFailed;
    int result;
    while ((result = ::flock(lock->get(), operation)) != 0 && errno == EINTR) {
    }
    return result == 0 ? kSuccess : kIoFailed;
}

// A hive holds keys (objects) and values ({"type": text, "data": text}) and nothing else, so
// that what is written back is what was read; anything else is a damaged hive.
bool IsHiveKey(const json::Object& key, int depth) {
    if (depth > 512) return false;
    for (auto it = key.begin(); it != key.end(); ++it) {
        if (KindOf(it->element) != KindVisitor::kObject) return false;
        const json::Object& object = it->element.AsObject();
        if (!IsValueRecord(it->element)) {
            if (!IsHiveKey(object, depth + 1)) return false;
            continue;
        }
        auto data = object.Find("data");
        // Exactly two members are allowed: the type, already known to be text, and the data. The
        // type name and the hex digits are not checked here, so a bad one fails only the query of
        // that value, not the whole hive.
        if (object.Size() != 2 || data == object.end() ||
            KindOf(data->element) != KindVisitor::kString)
            return false;
    }
    return true;
}

uint32_t Load(const HiveFiles& files, json::Object* root) {
    const int fd = SafeOpen(files.file.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        if (errno == ENOENT) return kSuccess;  // no hive yet: empty
        // A link, FIFO, device or folder in the hive's place is no hive.
        return IsRegularOrMissing(files) ? kIoFailed : kBadDatabase;
    }
    ScopedFd owned(fd);
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return kIoFailed;
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxHiveBytes) return kBadDatabase;
    }
    // An empty file counts as a hive without keys, like a missing one.
    if (text.empty()) return kSuccess;
    try {
        json::Reader::Read(text, *root);
    } catch (const json::Exception&) {
        return kBadDatabase;
    }
    // Text can be valid JSON and still not be a hive; refusing it here keeps Change from writing
    // it back.
    return IsHiveKey(*root, 0) ? kSuccess : kBadDatabase;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The caller must hold the exclusive lock, since all saves of a hive use the same temporary name.
uint32_t Save(const HiveFiles& files, const json::Object& root) {
    std::string text;
    json::Writer(text).WriteObject(root);
    text += '\n';
    // O_EXCL below insists on a new file, so a temporary left by an interrupted save has to be
    // unlinked first.
    std::string temporary = files.file + ".tmp";
    ::unlink(temporary.c_str());
    int fd = SafeOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return kIoFailed;
    bool written;
    {
        ScopedFd owned(fd);
        // Synced before the rename, so that the hive's name does not come to point at a file whose
        // bytes have not reached the disk.
        written = WriteAll(fd, text) && ::fsync(fd) == 0;
    }
    if (!written || ::rename(temporary.c_str(), files.file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return kIoFailed;
    }
    return kSuccess;
}

// The shared lock is held until return, so the callback runs under it. It must not keep pointers
// into the root object, which is destroyed when this call ends.
uint32_t Read(Hive hive, const std::function<uint32_t(json::Object&)>& use) {
    HiveFiles files;
    if (!Locate(hive, &files)) return kIoFailed;
    ScopedFd lock;
    uint32_t status = Lock(files, LOCK_SH, &lock);
    json::Object root;
    if (status == kSuccess) status = Load(files, &root);
    return status == kSuccess ? use(root) : status;
}

// Runs the edit on the loaded hive and writes the hive back when it succeeded.
uint32_t Change(Hive hive, const std::function<uint32_t(json::Object&)>& edit) {
    if (hive == Hive::kLocalMachine && !identity::IsAdmin()) return kAccessDenied;
    HiveFiles files;
    if (!Locate(hive, &files)) return kIoFailed;
    ScopedFd lock;
    uint32_t status = Lock(files, LOCK_EX, &lock);
    json::Object root;
    if (status == kSuccess) status = Load(files, &root);
    // When the edit fails, Save is skipped and whatever it already changed in memory is dropped.
    // CreateKey relies on this when a value blocks its path halfway.
    if (status == kSuccess) status = edit(root);
    if (status == kSuccess) status = Save(files, root);
    return status;
}

}  // namespace

uint32_t FileRegistryStore::OpenKey(Hive hive, std::string_view path) {
    return Read(hive,
                [&](json::Object& root) { return FindKey(root, path) ? kSuccess : kNotFound; });
}

uint32_t FileRegistryStore::CreateKey(Hive hive, std::string_view path) {
    // Counted after empty parts are dropped, and refused before the hive is locked or loaded.
    if (SplitKeyPath(path).size() > kMaxKeyDepth) return kBadKey;
    return Change(hive, [&](json::Object& root) -> uint32_t {
        json::Object* key = &root;
        for (std::string_view part : SplitKeyPath(path)) {
            auto it = FindMember(*key, part);
            if (it == key->end()) {
                // Indexing adds the missing key under the spelling given in the path, and the walk
                // goes on inside it.
                key = &(*key)[part].ToObject();
            } else if (IsValueRecord(it->element) || KindOf(it->element) != KindVisitor::kObject) {
                return kAccessDenied;  // a value of that name is in the way
            } else {
                key = &it->element.ToObject();
            }
        }
        return kSuccess;
    });
}

uint32_t FileRegistryStore::QueryValue(Hive hive, std::string_view path, std::string_view name,
                                       Value* value) {
    return Read(hive, [&](json::Object& root) -> uint32_t {
        json::Object* key = FindKey(root, path);
        if (!key) return kNotFound;
        auto it = FindMember(*key, name);
        if (it == key->end() || !IsValueRecord(it->element)) return kNotFound;
        return DecodeValue(it->element.AsObject(), value) ? kSuccess : kBadDatabase;
    });
}

uint32_t FileRegistryStore::SetValue(Hive hive, std::string_view path, std::string_view name,
                                     const Value& value) {
    // A type without a name could not be written into a record, so the value is refused before the
    // hive is touched.
    if (ValueTypeName(value.type).empty()) return kBadDatabase;
    return Change(hive, [&](json::Object& root) -> uint32_t {
        json::Object* key = FindKey(root, path);
        if (!key) return kNotFound;
        auto it = FindMember(*key, name);
        if (it == key->end()) {
            (*key)[name] = EncodeValue(value);
        } else if (IsValueRecord(it->element)) {
            // Only the element is replaced, so the member keeps the spelling it was first stored
            // under.
            it->element = EncodeValue(value);
        } else {
            return kAccessDenied;  // a subkey of that name is in the way
        }
        return kSuccess;
    });
}

uint32_t FileRegistryStore::DeleteValue(Hive hive, std::string_view path, std::string_view name) {
    return Change(hive, [&](json::Object& root) -> uint32_t {
        json::Object* key = FindKey(root, path);
        if (!key) return kNotFound;
        auto it = FindMember(*key, name);
        if (it == key->end() || !IsValueRecord(it->element)) return kNotFound;
        // The members are copied into a new object, except for the one found, and that object then
        // takes over the key's contents. Inserting at the end keeps their order.
        json::Object kept;
        for (auto member = key->begin(); member != key->end(); ++member)
            if (member != it) kept.Insert(*member, kept.end());
        *key = std::move(kept);
        return kSuccess;
    });
}

}  // namespace platform::registry
