#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "trovik/archive_ptr.h"
#include "trovik/archive_record.h"

// Lists the member names of an open archive, or the entries of a folder opened as an
// archive, below a base path: files, folders or both, one level or recursively, in name or
// in block order. Names are written relative to the base path with '\' separators.
namespace Zelvarn::Trovik {

enum EnumeratorFlag : uint32_t {
    kEnumRecursive = 0x1,
    kEnumFiles = 0x2,
    kEnumFolders = 0x4,
    kEnumMarked = 0x8,  // members the lookup reports as delete markers
    kEnumBlockOrder = 0x10,
};

enum EnumeratorResult : int {
    kEnumEnd = 0,
    kEnumEndAfterFailedBegin = 1,
    kEnumFile = 2,
    kEnumFolder = 3,
    kEnumMarkedMember = 4,
    kEnumNameTooLong = 6,  // the enumeration is over
};

inline constexpr size_t kEnumeratorPathSize = 1024;

class Enumerator {
  public:
    Enumerator(ArchiveHandle archive, const char* path, uint32_t flags);
    virtual ~Enumerator();
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;

    virtual bool Begin() = 0;
    // A name fits when its length is smaller than size.
    virtual int Next(char* buffer, uint32_t size) = 0;
    virtual bool SetDirectoryFilter(const char* path);
    // '/' becomes '\'; a non-empty path gets one trailing '\'.
    virtual void SetBasePath(const char* path);

    const std::string& basePath() const { return basePath_; }

  protected:
    // The name relative to the base path, or kEnumNameTooLong when it does not fit.
    int Write(const std::string& name, char* buffer, uint32_t size, int result) const;

    ArchivePtr archive_;
    uint32_t flags_;
    std::string basePath_;
};

class OnDiskEnumerator : public Enumerator {
  public:
    using Enumerator::Enumerator;
    bool Begin() override;
    int Next(char* buffer, uint32_t size) override;

  private:
    bool Scan(const std::string& folder, bool subfoldersFirst);

    std::deque<std::string> files_;
    std::deque<std::string> folders_;
};

class TVKEnumerator : public Enumerator {
  public:
    TVKEnumerator(ArchiveHandle archive, const char* path, uint32_t flags);
    ~TVKEnumerator() override;
    bool Begin() override;
    int Next(char* buffer, uint32_t size) override;
    bool SetDirectoryFilter(const char* path) override;

  protected:
    // The names walked, in order.
    virtual size_t Count() const;
    virtual const std::string& NameAt(size_t index) const;
    virtual uint32_t BlockAt(size_t index) const;
    virtual uint32_t LookupFlags() const { return kFileIncludeClosed; }
    // The longest folder of the name not reported yet whose parent was; empty when none.
    std::string FirstUnreportedFolder(const std::string& name);

    bool begun_ = false;
    bool acquired_ = false;
    size_t position_ = 0;
    std::unordered_set<std::string> reported_;
};

class TVKEnumeratorBlockOrder : public TVKEnumerator {
  public:
    using TVKEnumerator::TVKEnumerator;
    bool Begin() override;

  protected:
    size_t Count() const override { return pairs_.size(); }
    const std::string& NameAt(size_t index) const override { return pairs_[index].second; }
    uint32_t BlockAt(size_t index) const override { return pairs_[index].first; }
    uint32_t LookupFlags() const override { return 0; }

  private:
    std::vector<std::pair<uint32_t, std::string>> pairs_;
};

bool QFileOpenArchiveEnumerator(ArchiveHandle archive, const char* path, uint32_t flags,
                                Enumerator** out);
bool QFileCloseArchiveEnumerator(Enumerator* enumerator);

}  // namespace Zelvarn::Trovik
