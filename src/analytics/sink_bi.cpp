/*
 * Relays an event to the one message sink chosen by its type; the options must be set before
 * SetType and the type before the fields, since fields arriving with nothing selected are dropped.
 */
#include "analytics/sink_bi.h"

namespace hlv::analytics {

void SinkBI::SetType(const std::string& type) {
    selected_ = messageTypes_ ? messageTypes_->Create(type) : nullptr;
    // Handed over once, at selection: a later SetOptions changes only the enabled check in Send
    // here.
    if (selected_) selected_->SetOptions(options_);
}

void SinkBI::AddInt32(const AnalyticsInt32Field& field) {
    if (selected_) selected_->AddInt32(field);
}

void SinkBI::AddTimestamp(const AnalyticsTimestampField& field) {
    if (selected_) selected_->AddTimestamp(field);
}

void SinkBI::AddBool(const AnalyticsBoolField& field) {
    if (selected_) selected_->AddBool(field);
}

void SinkBI::AddString(const AnalyticsStringField& field) {
    if (selected_) selected_->AddString(field);
}

void SinkBI::AddSession(const AnalyticsSessionRecord& session) {
    if (selected_) selected_->AddSession(session);
}

void SinkBI::Send(RequestProcessor& processor) {
    if (options_.enabled && selected_) selected_->Send(processor);
}

}  // namespace hlv::analytics
