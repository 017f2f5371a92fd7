#include "stream_package.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/hash/md5.h"

namespace streampack {

namespace {

std::string Hex(const uint8_t digest[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

bool Save(const std::string& path, const std::string& bytes, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool WriteParts(const std::string& source, const std::string& folder, const std::string& name,
                int32_t md5Size, int32_t splitSize, std::string* error) {
    if (md5Size <= 0 || splitSize <= 0 || splitSize % md5Size != 0) {
        *error = "the split size must be a positive multiple of the MD5 size";
        return false;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        *error = "cannot read " + source;
        return false;
    }
    std::vector<char> chunk(static_cast<size_t>(md5Size));
    for (int part = 0;; ++part) {
        std::string stored;
        for (int32_t taken = 0; taken < splitSize; taken += md5Size) {
            in.read(chunk.data(), md5Size);
            const std::streamsize n = in.gcount();
            if (n <= 0) break;
            uint8_t digest[16];
            Zelvarn::MD5(digest, chunk.data(), static_cast<size_t>(n));
            stored.append(chunk.data(), static_cast<size_t>(n));
            stored += Hex(digest);
            if (n < md5Size) break;
        }
        if (stored.empty()) {
            if (part == 0 && !Save(folder + "/" + name + ".0", "", error)) return false;
            return true;
        }
        if (!Save(folder + "/" + name + "." + std::to_string(part), stored, error)) return false;
        if (!in) return true;
    }
}

bool ManifestText(const std::vector<PackageFile>& files, const PackageOptions& options,
                  std::string* text, std::string* error) {
    std::ostringstream out;
    out << "version=2\r\n";
    for (size_t i = 0; i < options.locations.size(); ++i)
        out << "server=s" << i << "\r\n\tlocation=" << options.locations[i] << "\r\n";
    out << "serverpath=parts\r\n\tpath=" << options.serverPath << "\r\n";
    out << "transport=split\r\n\tmd5size=" << options.md5Size
        << "\r\n\tsplitsize=" << options.splitSize << "\r\n";
    for (const PackageFile& file : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file.source, ec);
        if (ec) {
            *error = "cannot read " + file.source;
            return false;
        }
        out << "file=" << file.name << "\r\n\tname=" << file.name << "\r\n\tsize=" << size
            << "\r\n\tfileversion=" << options.fileVersion << "\r\n\tpath=parts\r\n"
            << "\ttransportitem=split\r\n";
    }
    *text = out.str();
    return true;
}

bool WritePackage(const std::vector<PackageFile>& files, const std::string& out,
                  const PackageOptions& options, std::string* plainManifest,
                  std::string* digestManifest, std::string* error) {
    const std::string partsFolder =
        options.serverPath.empty() ? out : out + "/" + options.serverPath;
    for (const PackageFile& file : files)
        if (!WriteParts(file.source, partsFolder, file.name, options.md5Size, options.splitSize,
                        error))
            return false;
    std::string text;
    if (!ManifestText(files, options, &text, error)) return false;
    uint8_t digest[16];
    Zelvarn::MD5(digest, text.data(), text.size());
    *plainManifest = out + "/" + options.manifestName + ".mfil";
    *digestManifest = out + "/" + options.manifestName + "-" + Hex(digest) + ".mfil";
    return Save(*plainManifest, text, error) && Save(*digestManifest, text, error);
}

}  // namespace streampack
