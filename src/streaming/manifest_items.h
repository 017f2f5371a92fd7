#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The items of a download manifest. Each item takes the key = value lines that follow its
// first line, until one is not its own.
namespace Zelvarn::Streaming::Manifests {

class ManifestItem {
  public:
    explicit ManifestItem(std::string name) : name(std::move(name)) {}
    virtual ~ManifestItem() = default;
    // Keys arrive lower-cased.
    virtual bool Parse(const std::string&, const std::string&) { return false; }
    // Appends the item's lines to the NUL-terminated text in the buffer, as far as they fit.
    virtual void Write(char*, size_t) const {}

    std::string name;
};

struct TransportItem;

struct FileItem : ManifestItem {
    using ManifestItem::ManifestItem;
    bool Parse(const std::string& key, const std::string& value) override;
    void Write(char* buffer, size_t capacity) const override;

    std::string serverFileName;
    std::string serverPath;
    std::string localPath;
    std::string transportName;
    int64_t size = 0;
    const TransportItem* transport = nullptr;  // null: plain
    int32_t flags = 0;
    bool listed = false;
    int32_t fileVersion = 0;
    int32_t priority = -1;
    std::vector<std::string> validServers;
    std::vector<std::string> tags;
};

// Weight steps: (time of day as a time value of 2000-01-01, usage), sorted by time.
using WeightSteps = std::vector<std::pair<int64_t, int32_t>>;

struct ServerItem : ManifestItem {
    explicit ServerItem(std::string name);
    bool Parse(const std::string& key, const std::string& value) override;
    void Write(char* buffer, size_t capacity) const override;
    int32_t GetCurrentWeight(int64_t timeOfDay) const;
    // Shapes the weight by a slot of [start, end) with the usage; start == end is all day.
    void ApplyTimeslot(int64_t start, int64_t end, int32_t usage);

    std::string location;
    std::vector<std::string> timeslotIds;
    WeightSteps steps;
    uint32_t useCount = 0;
    int32_t canDeactivate = 0;
    int32_t maxRetry = 5;
    bool active = true;

  private:
    void InsertInterval(int64_t start, int64_t end, int32_t usage);
};

struct TimeslotItem : ManifestItem {
    using ManifestItem::ManifestItem;
    bool Parse(const std::string& key, const std::string& value) override;
    int64_t start = 0;
    int64_t end = 0;
    int32_t usage = 0;
};

struct ServerPathItem : ManifestItem {
    using ManifestItem::ManifestItem;
    bool Parse(const std::string& key, const std::string& value) override;
    void Write(char* buffer, size_t capacity) const override;
    std::string path;
};

struct TransportItem : ManifestItem {
    using ManifestItem::ManifestItem;
    bool Parse(const std::string& key, const std::string& value) override;
    void Write(char* buffer, size_t capacity) const override;
    // Fetches need whole chunks per part.
    bool IsUsable() const { return md5Size > 0 && splitSize > 0 && splitSize % md5Size == 0; }
    int32_t md5Size = 0;
    int32_t splitSize = 0;
};

struct ParameterItem : ManifestItem {
    using ManifestItem::ManifestItem;
    bool Parse(const std::string& key, const std::string& value) override;
    std::string value;
};

// atoi: leading digits after an optional sign, anything else 0.
int64_t ParseInteger(const std::string& text);
// "%d:%d" as a time value of 2000-01-01; 0 when it does not read.
int64_t ParseTimeOfDay(const std::string& text);
inline constexpr int64_t kMinuteNanoseconds = 60'000'000'000;

}  // namespace Zelvarn::Streaming::Manifests
