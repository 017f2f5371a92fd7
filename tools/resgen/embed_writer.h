#pragma once

#include <string>
#include <vector>

#include "text_source.h"

namespace resgen {

struct EmbeddedResource {
    std::string type;
    std::string name;
    std::string bytes;
    std::string origin;  // the file it came from, for messages
};

// Every file in a folder of a root becomes a resource whose type is the folder's name and whose
// name is the file's name. Files at the top of a root, names starting with '.' and folders
// listed in skip are left out; deeper folders are an error.
bool CollectResources(const std::vector<std::string>& roots, const std::vector<std::string>& skip,
                      std::vector<EmbeddedResource>* resources, Diagnostics* diagnostics);

// Sorts the resources into lookup order (type, then name, upper-cased ASCII, byte-wise) and
// refuses two that only differ in case, since lookups could not tell them apart.
bool SortResources(std::vector<EmbeddedResource>* resources, Diagnostics* diagnostics);

// The C++ source of the table, defining platform::resources::GeneratedEntries.
std::string EmbedSource(const std::vector<EmbeddedResource>& resources);

}  // namespace resgen
