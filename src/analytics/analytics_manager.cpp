/*
 * Builds and publishes the process's analytics: a registry of message types, a registry of sink
 * types that draws on it, and the processor that uploads. Events find them through one atomic
 * pointer, which the first manager claims and clears again on destruction. The on/off switch and
 * the submit URL are read once, during the build, so later changes to either reach only a manager
 * built afterwards.
 */
#include "analytics/analytics_manager.h"

#include <atomic>

#include "analytics/analytics_enabled.h"
#include "analytics/analytics_event_processor.h"
#include "analytics/protobuf_sink.h"
#include "analytics/sink_bi.h"
#include "log/record.h"
#include "protocol/bootstrappererror.pb.h"
#include "protocol/bootstrappersession.pb.h"
#include "protocol/installreport.pb.h"
#include "protocol/selfPatch.pb.h"
#include "protocol/session_generate.pb.h"

namespace hlv::analytics {
namespace {

// Points into the registered manager and owns nothing. The release on publishing pairs with the
// acquire in RegisteredInstance, so a reader sees the instance's filled-in fields.
std::atomic<const AnalyticsInstance*> g_instance{nullptr};

std::atomic<CollectionHostSource> g_hostSource{nullptr};

template <typename T>
void RegisterMessage(SinkRegistry& registry, const char* name, const std::string& url) {
    // The URL is captured by value because the factory outlives the string in Build. Each call
    // makes a new sink, so events share no fields.
    registry.Register(name, [url]() { return std::make_shared<ProtobufSink<T>>(url); });
}

}  // namespace

const AnalyticsInstance* RegisteredInstance() {
    return g_instance.load(std::memory_order_acquire);
}

void SetCollectionHostSource(CollectionHostSource source) {
    g_hostSource.store(source);
}

std::string SubmitUrl() {
    CollectionHostSource source = g_hostSource.load();
    std::string host = source ? source() : std::string();
    if (host.empty()) host = kDefaultCollectionHost;
    // The host is inserted as given, so the source has to answer with a bare name, without scheme
    // or port.
    return "http://" + host + ":" + std::to_string(kSubmitPort) + std::string(kSubmitPath);
}

AnalyticsManager::AnalyticsManager() {
    Build(nullptr);
}

AnalyticsManager::AnalyticsManager(std::unique_ptr<RequestProcessor> processor) {
    Build(std::move(processor));
}

void AnalyticsManager::Build(std::unique_ptr<RequestProcessor> processor) {
    const bool enabled = ReadAnalyticsEnabled();
    const SinkOptions options{enabled, false, false};

    sinkTypes_ = std::make_unique<SinkRegistry>();
    messageTypes_ = std::make_shared<SinkRegistry>();
    // The upload thread is created only when no processor was handed in.
    processor_ = processor ? std::move(processor) : std::make_unique<AnalyticsEventProcessor>();

    instance_ = AnalyticsInstance{processor_.get(), sinkTypes_.get(), options};
    // A failed exchange writes the current pointer into its first argument, hence the local
    // variable. The manager that loses is still built in full, but events do not reach it.
    const AnalyticsInstance* none = nullptr;
    registered_ = g_instance.compare_exchange_strong(none, &instance_, std::memory_order_acq_rel);
    if (!registered_)
        HLVN_LOG(hlvn::log::GetAnalyticsSource(), 5) << "An Analytics instance already exists";

    const std::string url = SubmitUrl();
    RegisterMessage<HLVN::BI::BootstrapperSelfPatch>(*messageTypes_, "BootstrapperSelfPatch", url);
    RegisterMessage<HLVN::BI::BootstrapperInstallReport>(*messageTypes_,
                                                         "BootstrapperInstallReport", url);
    RegisterMessage<HLVN::BI::BootstrapperSession>(*messageTypes_, "BootstrapperSession", url);
    RegisterMessage<HLVN::BI::BootstrapperError>(*messageTypes_, "BootstrapperError", url);
    RegisterMessage<HLVN::BI::SessionGenerate>(*messageTypes_, "SessionGenerate", url);

    // The factory keeps its own share of the message registry, which therefore lives at least as
    // long as the "BI" entry.
    std::shared_ptr<const SinkRegistry> messageTypes = messageTypes_;
    sinkTypes_->Register("BI", [messageTypes]() { return std::make_shared<SinkBI>(messageTypes); });
}

AnalyticsManager::~AnalyticsManager() {
    // Only the manager that registered may clear the pointer; otherwise destroying a second one
    // would cut events off from the first. It is cleared before the processor goes, so a logger
    // that ends during the drain finds no instance.
    if (registered_) g_instance.store(nullptr, std::memory_order_release);
    // The processor performs (or, past its drain budget, drops) what is still queued.
    processor_.reset();
    messageTypes_.reset();
    sinkTypes_.reset();
}

}  // namespace hlv::analytics
