#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

#include "analytics/sink.h"
#include "protocol/installreport.pb.h"

namespace hlv::analytics {

// Sends one protobuf message to the collection server (the request is queued on the
// processor; nobody waits for it).
class ProtobufSinkDispatcher : public Sink {
  public:
    explicit ProtobufSinkDispatcher(std::string submitUrl) : submitUrl_(std::move(submitUrl)) {}

    void Send(RequestProcessor& processor) override;

    const std::string& submitUrl() const { return submitUrl_; }

  protected:
    virtual bool IsReady() const = 0;
    // Writes the wire form and reports its byte size; false on failure.
    virtual bool Serialize(std::ostream& out, size_t* size) const = 0;
    // "HLVN.BI." + the message name.
    virtual std::string TypeName() const = 0;
    virtual std::string DebugText() const = 0;
    virtual bool WantsResponse() const = 0;
    virtual bool LogsPacket() const = 0;

  private:
    std::string submitUrl_;
};

// Sets the field of the message named like the event field, when the message has one of the
// event field's kind; anything else is dropped. A timestamp fills only "timestamp", and
// session_id is set from the session alone.
void SetStringField(google::protobuf::Message& message, const AnalyticsStringField& field);
void SetInt32Field(google::protobuf::Message& message, const AnalyticsInt32Field& field);
void SetBoolField(google::protobuf::Message& message, const AnalyticsBoolField& field);
void SetTimestampField(google::protobuf::Message& message, const AnalyticsTimestampField& field);

// The sink of one message type T.
template <typename T>
class ProtobufSink : public ProtobufSinkDispatcher {
  public:
    using ProtobufSinkDispatcher::ProtobufSinkDispatcher;

    void SetOptions(const SinkOptions& options) override { options_ = options; }
    void AddString(const AnalyticsStringField& field) override { SetStringField(message_, field); }
    void AddInt32(const AnalyticsInt32Field& field) override {
        // The install report leaves a version of -1 (unknown) out.
        if constexpr (std::is_same_v<T, HLVN::BI::BootstrapperInstallReport>) {
            if (field.value == -1) return;
        }
        SetInt32Field(message_, field);
    }
    void AddBool(const AnalyticsBoolField& field) override { SetBoolField(message_, field); }
    void AddTimestamp(const AnalyticsTimestampField& field) override {
        SetTimestampField(message_, field);
    }
    void AddSession(const AnalyticsSessionRecord& session) override {
        message_.set_session_id(session.sessionId);
    }

    const T& message() const { return message_; }

  protected:
    bool IsReady() const override { return message_.IsInitialized(); }
    bool Serialize(std::ostream& out, size_t* size) const override {
        *size = message_.ByteSizeLong();
        return message_.SerializeToOstream(&out);
    }
    std::string TypeName() const override { return T::descriptor()->full_name(); }
    std::string DebugText() const override { return message_.DebugString(); }
    bool WantsResponse() const override { return options_.wantResponse; }
    bool LogsPacket() const override { return options_.logPacket; }

  private:
    T message_;
    SinkOptions options_{true, false, false};
};

}  // namespace hlv::analytics
