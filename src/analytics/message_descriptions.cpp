#include <google/protobuf/stubs/common.h>

#include "core/startup/startup.h"
#include "protocol/bootstrappererror.pb.h"
#include "protocol/bootstrappersession.pb.h"
#include "protocol/installreport.pb.h"
#include "protocol/selfPatch.pb.h"
#include "protocol/session_generate.pb.h"

namespace {

// Checks that the runtime matches the headers the messages were compiled against, and builds
// the five descriptors before the first event needs one.
void RegisterMessageDescriptions() {
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    HLVN::BI::BootstrapperSelfPatch::descriptor();
    HLVN::BI::BootstrapperInstallReport::descriptor();
    HLVN::BI::BootstrapperSession::descriptor();
    HLVN::BI::BootstrapperError::descriptor();
    HLVN::BI::SessionGenerate::descriptor();
}

}  // namespace

ZV_STARTUP_HOOK(zv_startup_analytics_messages,
                Zelvarn::Startup::Step::kAnalyticsMessageDescriptions,
                .start = &RegisterMessageDescriptions);
