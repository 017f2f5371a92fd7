/*
 * Fills protobuf messages by field name through reflection and turns a filled message into a
 * queued HTTP upload. The setters look the name up in the message's descriptor and silently skip a
 * field that does not fit. Send serializes on the calling thread and posts a job that owns all it
 * needs, so the sink need not outlive the upload.
 */
#include "analytics/protobuf_sink.h"

#include <sstream>
#include <vector>

#include "analytics/request_processor.h"
#include "log/record.h"

namespace hlv::analytics {
namespace {

using google::protobuf::FieldDescriptor;

// The message's field of that name and type, or null.
const FieldDescriptor* FindField(const google::protobuf::Message& message, const std::string& name,
                                 FieldDescriptor::Type type) {
    const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(name);
    // Reflection's setters treat a wrong type or a repeated field as a fatal error, so both are
    // ruled out before a setter is called.
    if (!field || field->type() != type || field->is_repeated()) return nullptr;
    return field;
}

}  // namespace

void SetStringField(google::protobuf::Message& message, const AnalyticsStringField& field) {
    if (const FieldDescriptor* target =
            FindField(message, field.name, FieldDescriptor::TYPE_STRING))
        message.GetReflection()->SetString(&message, target, field.value);
}

void SetInt32Field(google::protobuf::Message& message, const AnalyticsInt32Field& field) {
    if (const FieldDescriptor* target = FindField(message, field.name, FieldDescriptor::TYPE_INT32))
        message.GetReflection()->SetInt32(&message, target, field.value);
}

void SetBoolField(google::protobuf::Message& message, const AnalyticsBoolField& field) {
    if (const FieldDescriptor* target = FindField(message, field.name, FieldDescriptor::TYPE_BOOL))
        message.GetReflection()->SetBool(&message, target, field.value);
}

void SetTimestampField(google::protobuf::Message& message, const AnalyticsTimestampField& field) {
    // Keeps other uint64 fields out of reach: {"session_id", 5} ends here.
    if (field.name != "timestamp") return;
    if (const FieldDescriptor* target =
            FindField(message, field.name, FieldDescriptor::TYPE_UINT64))
        message.GetReflection()->SetUInt64(&message, target, field.value);
}

void ProtobufSinkDispatcher::Send(RequestProcessor& processor) {
    // A message that lacks a required field is dropped without a log line.
    if (!IsReady()) return;
    std::ostringstream stream;
    size_t size = 0;
    if (!Serialize(stream, &size)) return;
    std::string bytes = stream.str();
    // The size was computed before writing, so a difference means the stream does not hold the
    // whole message.
    if (bytes.size() != size) return;

    std::shared_ptr<http::Request> request = processor.CreateRequest(submitUrl_, kMethodPost);
    if (!request) return;
    request->DisableFollowLocation();
    const std::string type = TypeName();
    request->AddHeader("ir-exchange", "BIAPI");
    request->AddHeader("irrh-x-proto-message-type", type);
    std::vector<uint8_t> body(bytes.begin(), bytes.end());
    request->SetBody(body.data(), body.size());

    http::ResponseCallback callback;
    if (WantsResponse()) {
        // Type and URL are captured by value, because the callback runs with the upload, possibly
        // after this sink is gone.
        callback = [type, url = submitUrl_](std::shared_ptr<http::Response> response) {
            HLVN_LOG(hlvn::log::GetAnalyticsSource(), 1)
                << "Analytics response received. result_code=" << response->ResultCode()
                << ", type=" << type << ", url=" << url;
        };
    }
    // The job shares ownership of the request and so keeps it alive until Perform returns. The
    // callback stays empty when no response is wanted.
    processor.Post([request, callback]() { request->Perform(callback); });

    // Reached once the job is queued, so "sent" in the log does not mean delivered.
    if (LogsPacket()) {
        HLVN_LOG(hlvn::log::GetAnalyticsSource(), 1)
            << "Analytics request sent. type=" << type << ", packet=" << DebugText();
    } else {
        HLVN_LOG(hlvn::log::GetAnalyticsSource(), 1) << "Analytics request sent. type=" << type;
    }
}

}  // namespace hlv::analytics
