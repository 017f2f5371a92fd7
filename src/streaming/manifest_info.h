#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/util/scoped.h"
#include "streaming/manifest_items.h"
#include "url/server_list.h"

namespace Zelvarn::Streaming {

// rand() % n, seeded once per container; tests draw their own numbers.
struct ManifestRandomNumberGenerator {
    ManifestRandomNumberGenerator();
    uint32_t Random(uint32_t n);
    uint32_t (*draw)(uint32_t n) = nullptr;
};

// Manifests nested deeper than this are refused, and so is one that names itself.
inline constexpr int kMaxManifestDepth = 8;

class ManifestInfo {
  public:
    ManifestInfo();

    // "http://..." is downloaded, anything else read from disk.
    bool ReadFile(const char* pathOrUrl);
    bool ReadDirectFileFromBuffer(const char* text, size_t length);
    bool LinkItems();
    // The listed file of the path id, or null.
    const Manifests::FileItem* FindFile(uint32_t pathId) const;
    Manifests::FileItem* FindFile(uint32_t pathId);
    void FillServerList();
    void Reset();

    bool ReadIndirectFileFromUrl(const char* url);
    bool ReadIndirectFile(URL::ServerList* list, const char* path);
    static bool ValidateMD5(const char* path, const char* text, size_t length);
    // The location of a server chosen by the weights of the current time of day; empty when
    // none has weight.
    std::string ChooseServer(const std::vector<std::string>& validServers);
    std::string GetFileUrl(uint32_t pathId);
    void DeactivateServer(const char* url, uint32_t pathId);

    int32_t version = 0;
    std::map<std::string, std::unique_ptr<Manifests::ServerItem>> servers;
    std::map<std::string, std::unique_ptr<Manifests::TimeslotItem>> timeslots;
    std::map<std::string, std::unique_ptr<Manifests::ServerPathItem>> serverPaths;
    std::map<std::string, std::unique_ptr<Manifests::ParameterItem>> parameters;
    std::map<std::string, std::unique_ptr<Manifests::TransportItem>> transports;
    std::map<uint32_t, std::unique_ptr<Manifests::FileItem>> files;
    std::vector<std::array<uint8_t, 16>> digests;
    std::string text;
    bool flag = false;
    Agent::Scoped<URL::ServerList> serverList;
    std::string baseFolder;
    ManifestRandomNumberGenerator random;
    std::atomic<bool> cancelled{false};

  private:
    bool ReadNested(const std::string& name, bool fromNetwork);
    bool CreateItem(const std::string& kind, const std::string& name,
                    Manifests::ManifestItem** current);

    // The manifests being read, outermost first, and whether each came over the network.
    std::vector<std::pair<std::string, bool>> reading_;
};

ManifestInfo* GetManifestInfo();
void FreeManifestInfo();
// Sets the base folder when given, reads and links; a null manifest is true.
bool LoadManifest(ManifestInfo* info, const char* manifest, const char* baseFolder, bool flag);

namespace Manifests {
bool ReadDirectFile(ManifestInfo* info, const char* path);
// Whether a manifest's file name may become a local path: relative, no ".." part, no
// control characters.
bool IsSafeLocalName(const std::string& name);
}  // namespace Manifests

}  // namespace Zelvarn::Streaming
