#include <condition_variable>
#include <mutex>

#include "core/clog/clog.h"
#include "core/clog/log_state.h"
#include "core/clog/log_thread.h"
#include "core/system/get_module_directory.h"
#include "core/time/time.h"

namespace Zelvarn::Log {

namespace {

// Lives for the whole process: a writer that is still waiting for it when the library shuts
// down must find it, so shutting down refuses writers instead of freeing the lock.
std::recursive_mutex g_lock;
std::unique_ptr<State> g_state;

Channel DefaultChannel0() {
    Channel channel;
    channel.mode = "a";
    channel.sessionHeader = &BuildSessionHeader;
    channel.dayHeader = &BuildDayHeader;
    channel.maxOpenMs = 30000;
    channel.maxIdleMs = 15000;
    char folder[260];
    if (System::GetModuleDirectory(sizeof folder, folder)) {
        channel.directory = folder;
        for (char& c : channel.directory)
            if (c == '\\') c = '/';
    }
    channel.filled = true;
    return channel;
}

// Channels 1-4 start as copies of channel 0, directory included.
Channel CopyDefaultChannel(const Channel& zero) {
    Channel channel = zero;
    channel.filled = true;
    return channel;
}

const Channel& At(int32_t channel) {
    State& state = GetState();
    return state
        .channels[channel >= 0 && channel < static_cast<int32_t>(state.channels.size()) ? channel
                                                                                        : 0];
}

}  // namespace

State& GetState() {
    return *g_state;
}

void EnsureChannels(int32_t channel) {
    State& state = GetState();
    if (channel < static_cast<int32_t>(state.channels.size())) return;
    const size_t count = static_cast<size_t>(std::max(channel, 5)) + 1;
    state.channels.resize(count);
    std::vector<Channel>& channels = state.channels;
    if (!channels[0].filled) channels[0] = DefaultChannel0();
    for (int i = 1; i <= 4; ++i) {
        if (channels[i].filled) continue;
        channels[i] = CopyDefaultChannel(channels[0]);
        if (i == 1 || i == 2) channels[i].maxOpenMs = 1;
        if (i == 3) channels[i].disabled = true;
    }
}

const char* ModeOf(int32_t channel) {
    const char* mode = At(channel).mode;
    return mode ? mode : At(0).mode;
}

uint32_t MaxOpenOf(int32_t channel) {
    uint32_t ms = At(channel).maxOpenMs;
    return ms ? ms : At(0).maxOpenMs;
}

uint32_t MaxIdleOf(int32_t channel) {
    uint32_t ms = At(channel).maxIdleMs;
    return ms ? ms : At(0).maxIdleMs;
}

bool IsDisabled(int32_t channel) {
    return At(channel).disabled || At(0).disabled;
}

bool HasNoLineStamps(int32_t channel) {
    return At(channel).noLineStamps || At(0).noLineStamps;
}

uint32_t NowMs() {
    return static_cast<uint32_t>(Time::TickMilliseconds());
}

bool Lock(int32_t channel) {
    if (channel < 0 || channel > kMaxChannel) return false;
    g_lock.lock();
    if (!g_state) g_state = std::make_unique<State>();
    State& state = *g_state;
    if (state.state < 0) {
        g_lock.unlock();
        return false;
    }
    if (state.state == 0) {
        // Started under the lock, so two first writers cannot both start it.
        state.startTime = Time::Now();
        state.state = 1;
        StartLogThread();
    }
    EnsureChannels(channel);
    return true;
}

void Unlock() {
    g_lock.unlock();
}

void Shutdown() {
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        if (!g_state || g_state->state != 1) return;
        g_state->state = -1;  // from here every Lock is refused
    }
    StopLogThread();  // joins outside the lock: the thread takes it for its passes
    std::lock_guard<std::recursive_mutex> guard(g_lock);  // waits for a writer in progress
    State& state = *g_state;
    for (FileSlot& slot : state.slots) {
        if (slot.file) fclose(slot.file);
        slot = FileSlot{};
    }
    state.channels.clear();
    state.channels.shrink_to_fit();
    state.pool.Clear();
}

void ResetForTesting() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_state && g_state->state == 1) return;
    g_state.reset();
}

}  // namespace Zelvarn::Log
