#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Makes a streamable package: the split parts of each file (data in chunks, each chunk
// followed by the 32 hex digits of its MD5) and the download manifest that lists them.
namespace streampack {

struct PackageFile {
    std::string name;    // the file's name in the manifest, relative
    std::string source;  // where its bytes are read from
};

struct PackageOptions {
    int32_t md5Size = 16384;
    int32_t splitSize = 1048576;
    int32_t fileVersion = 1;
    std::string serverPath;              // folder of the parts below each server location
    std::vector<std::string> locations;  // one server item each
    std::string manifestName = "package";
};

// The parts of one file, "<folder>/<name>.<n>"; false with a message on failure.
bool WriteParts(const std::string& source, const std::string& folder, const std::string& name,
                int32_t md5Size, int32_t splitSize, std::string* error);

// The manifest text for the files (their sizes read from their sources).
bool ManifestText(const std::vector<PackageFile>& files, const PackageOptions& options,
                  std::string* text, std::string* error);

// Parts below out/serverPath, then "<name>.mfil" and "<name>-<md5 of the text>.mfil" in out.
// The second path is the digest-named manifest.
bool WritePackage(const std::vector<PackageFile>& files, const std::string& out,
                  const PackageOptions& options, std::string* plainManifest,
                  std::string* digestManifest, std::string* error);

}  // namespace streampack
