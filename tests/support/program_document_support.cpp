/*
 * Runs the packaging script as a child process and turns each way it can fail into a message.
 */
#include "support/program_document_support.h"

#include <chrono>
#include <cstdlib>

#include "support/child_process_support.h"
#include "support/temp_dir.h"

namespace zvtest {

std::string EmbedDocument(const std::filesystem::path& program, const std::filesystem::path& out,
                          const std::string& document) {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (!source) return "ZV_SOURCE_DIR is not set";
    // Named after the output, so calls with different outputs don't share a document file.
    const std::filesystem::path documentFile = out.string() + ".document.json";
    WriteFile(documentFile, document);
    const ChildResult result = RunChild(
        {std::string(source) + "/scripts/embed-metadata", documentFile.string(), program.string(),
         out.string()},
        out.parent_path().string(), std::chrono::seconds(30));
    // Removed before the result is examined, so failed runs also leave no document file behind.
    std::filesystem::remove(documentFile);
    if (!result.started) return "embed-metadata did not start";
    if (!result.exited || result.exitCode != 0) return "embed-metadata failed: " + result.errors;
    return {};
}

}  // namespace zvtest
