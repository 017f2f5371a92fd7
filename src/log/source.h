#pragma once

#include <cstdint>

namespace hlvn::log {

// A named origin of log statements, one static object per name. Trivially destructible, so it
// stays usable from the exit of other statics.
class Source {
  public:
    // Caches the setting found under "Log.Source." + name.
    explicit Source(const char* name, intptr_t parentValue = 0);

    // Statements below this level are not built. 1 when no setting is found.
    int GetThreshold() const;

    const char* GetName() const { return name_; }
    intptr_t GetParentValue() const { return parentValue_; }

  private:
    const char* name_;
    const int* setting_;    // null when none
    intptr_t parentValue_;  // the entry context while logging has not started
};

// The default source, "Main".
const Source& GetMainSource();

// The program's other sources, each constructed by its own start-up step.
const Source& GetUpdateHandlerSource();            // "UpdateHandler": self-update and download
const Source& GetBSAgentManagerSource();           // "BSAgentManager": the agent manager bridge
const Source& GetExtractorSource();                // "Extractor": package extraction
const Source& GetAnalyticsEventProcessorSource();  // "AnalyticsEventProcessor"
const Source& GetAnalyticsSource();                // "Analytics"

}  // namespace hlvn::log
