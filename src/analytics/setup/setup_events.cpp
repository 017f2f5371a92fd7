/*
 * Turns the setup's reports into analytics messages that share one session state. A report copies
 * what it needs under the lock, fills a logger outside it, and then stores its step as the last
 * step. Error reports read that step and the bootstrapper state, so the order of earlier reports
 * shows in them. They differ in holding the lock for the whole event. The session fields,
 * timestamp and build text are added to every message in one place.
 */
#include "analytics/setup/setup_events.h"

#include <sstream>

#include "analytics/analytics_logger.h"
#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/locator.h"
#include "core/registry/user_uuid.h"
#include "log/record.h"
#include "platform/clock/clock.h"

namespace hlv::analytics {
namespace {

// The largest FILETIME that is still a time.
constexpr uint64_t kLastFileTime = 0x7FFFFFFFFFFFFFFFull;

// When the id cannot be read the result is empty, and the event goes out with an empty uuid.
std::string UserUuid() {
    char uuid[kUserUuidSize] = {};
    if (!ReadUserUuid(uuid)) return {};
    return uuid;
}

// What every event carries besides its own fields.
void AddCommonFields(AnalyticsLogger& logger, const AnalyticsSessionRecord& session) {
    logger.AddSession(session)
        .AddTimestamp({"timestamp", TimestampNow()})
        .AddCustomVariables(
            {"custom_variables", {{"BootstrapperVersion", Bootstrapper::kBuildString}}});
}

}  // namespace

uint64_t ParseSessionId(std::string_view text) {
    uint64_t value = UINT64_MAX;
    std::istringstream stream{std::string(text)};
    uint64_t read = 0;
    // A failed extraction still writes to its target: 0 for "abc", the maximum on overflow.
    // Reading into a separate variable keeps the all-ones result for both.
    if (stream >> read) value = read;
    return value;
}

uint64_t TimestampNow() {
    uint64_t fileTime = platform::CurrentClockSources().getSystemTimeAsFileTime();
    // The range check comes before the subtraction, which is unsigned and would wrap to a huge
    // number for a clock before 1970. FILETIME counts 100 ns steps, so dividing by 10 gives
    // microseconds, rounded down: 15 steps after the epoch give 1.
    if (fileTime < platform::kUnixEpochFileTime || fileTime > kLastFileTime) return 0;
    return (fileTime - platform::kUnixEpochFileTime) / 10;
}

const char* ErrorTypeText(int32_t type) {
    switch (type) {
        case Bootstrapper::SETUP_ERROR_IMPRESSION:
            return "bootstrapper error-impression";
        case Bootstrapper::SETUP_ERROR_CLICK_THROUGH:
            return "bootstrapper error-click-through";
        case Bootstrapper::SETUP_ERROR_INVISIBLE:
            return "bootstrapper error-invisible";
        default:
            // An unknown type does not stop the event, which then carries an empty error_type.
            return "";
    }
}

SetupEvents& ProcessSetupEvents() {
    // Never destroyed: events may come from the exit of other statics.
    static SetupEvents* events = new SetupEvents();
    return *events;
}

// The caller must hold lock_. The mutex is not recursive, so locking here would hang
// ReportSessionStart, which calls this inside its own lock.
void SetupEvents::SetSessionLocked(std::string_view session, bool igrMode) {
    session_.sessionId = ParseSessionId(session);
    session_.isIgrMode = igrMode;
}

// Changes the id and the IGR flag only. Locale, game uid and setup mode stay as the last session
// start left them, and nothing is sent.
void SetupEvents::SetAnalyticsSession(std::string_view session, bool igrMode) {
    std::lock_guard<std::mutex> hold(lock_);
    SetSessionLocked(session, igrMode);
}

std::string SetupEvents::SessionStepLocked(std::string_view action) const {
    // Conversion mode wins over setup mode. It is asked for at each event, not stored at the
    // start, so a stop can have another prefix than its start.
    std::string kind = Bootstrapper::IsConversionMode() ? "conversion"
                       : setupMode_                     ? "setup"
                                                        : "launcher";
    return kind + "-" + std::string(action);
}

// Takes the lock itself, so it must not be called while lock_ is held.
void SetupEvents::SetLastStep(std::string step) {
    std::lock_guard<std::mutex> hold(lock_);
    lastStep_ = std::move(step);
}

void SetupEvents::ReportSessionStart(bool generated, std::string_view locale,
                                     std::string_view session, bool igrMode, bool setupMode,
                                     std::string_view gameUid) {
    AnalyticsSessionRecord record;
    {
        std::lock_guard<std::mutex> hold(lock_);
        session_.gameLocale = std::string(locale);
        SetSessionLocked(session, igrMode);
        gameUid_ = std::string(gameUid);
        setupMode_ = setupMode;
        record = session_;
    }
    // The logger's scope ends before the start event is built, which keeps SessionGenerate ahead
    // of BootstrapperSession.
    if (generated) {
        AnalyticsLogger logger;
        logger.SetSinkType("BI").SetType("SessionGenerate").AddString({"uuid", UserUuid()});
        AddCommonFields(logger, record);
    }
    // Locks again to take its own copy of the state, so it has to stay outside the locked block
    // above.
    SendSessionEvent("start");
}

void SetupEvents::ReportSessionStop() {
    SendSessionEvent("stop");
}

void SetupEvents::SendSessionEvent(std::string_view action) {
    AnalyticsSessionRecord record;
    std::string step, gameUid;
    {
        // Session, step and game uid are copied under one lock, so they belong to the same moment.
        std::lock_guard<std::mutex> hold(lock_);
        record = session_;
        step = SessionStepLocked(action);
        gameUid = gameUid_;
    }
    {
        AnalyticsLogger logger;
        logger.SetSinkType("BI")
            .SetType("BootstrapperSession")
            .AddString({"step", step})
            .AddString({"uuid", UserUuid()})
            .AddString({"game_uid", gameUid})
            .AddString({"game_locale", record.gameLocale})
            .AddInt32({"bootstrapper_version", Bootstrapper::kOwnBuild})
            .AddBool({"is_igr_mode", record.isIgrMode});
        AddCommonFields(logger, record);
    }
    // The step was copied into the message, so it can be moved from here. Until this line, an
    // error reported on another thread still carries the previous step.
    SetLastStep(std::move(step));
}

// The step is sent as given, without the "setup-" or "launcher-" prefix of session events.
// Versions are not checked either, so -1 goes out as -1.
void SetupEvents::ReportInstallReport(std::string_view step, int32_t retailAgentVersion,
                                      int32_t betaAgentVersion) {
    AnalyticsSessionRecord record;
    bool setupMode = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        record = session_;
        setupMode = setupMode_;
    }
    {
        AnalyticsLogger logger;
        logger.SetSinkType("BI")
            .SetType("BootstrapperInstallReport")
            .AddString({"step", std::string(step)})
            .AddInt32({"retail_agent_version", retailAgentVersion})
            .AddInt32({"beta_agent_version", betaAgentVersion})
            .AddBool({"is_bootstapper_setup", setupMode});
        AddCommonFields(logger, record);
    }
    SetLastStep(std::string(step));
}

void SetupEvents::ReportSelfPatch(std::string_view manifestUrl, int32_t newVersion) {
    AnalyticsSessionRecord record = Session();
    {
        AnalyticsLogger logger;
        logger.SetSinkType("BI")
            .SetType("BootstrapperSelfPatch")
            .AddString({"mfil_url", std::string(manifestUrl)})
            .AddInt32({"new_version", newVersion})
            .AddInt32({"old_version", Bootstrapper::kOwnBuild});
        AddCommonFields(logger, record);
    }
    // A fixed step name, so errors after a self-update report show "selfupdate" until another
    // report replaces it.
    SetLastStep("selfupdate");
}

void SetupEvents::ReportErrorString(int32_t type, std::string_view message,
                                    std::string_view additionalInfo) {
    // Logged before the empty check in ReportBootstrapperError, so an empty message leaves a log
    // line but sends no event.
    HLVN_LOG(hlvn::log::GetMainSource(), 4)
        << "Reporting error string: " << message << " additionalInfo: " << additionalInfo;
    ReportBootstrapperError(type, message, additionalInfo);
}

void SetupEvents::ReportFormattedError(int32_t code, std::string_view context) {
    // The code's text becomes the error message: 50 gives "ZVNQHNBTS00000032". The type is fixed
    // to the invisible one.
    ReportBootstrapperError(Bootstrapper::SETUP_ERROR_INVISIBLE,
                            Bootstrapper::BootstrapperErrorCode(code), context);
}

void SetupEvents::ReportBootstrapperError(int32_t type, std::string_view message,
                                          std::string_view context) {
    if (message.empty()) return;
    // The whole event under the lock, so the step and state are the ones of its moment.
    std::lock_guard<std::mutex> hold(lock_);
    // Declared after the lock guard, so the logger is destroyed first, with the lock still held.
    // Nothing called from here on may use the locking methods of this class, or the thread would
    // wait for itself.
    AnalyticsLogger logger;
    logger.SetSinkType("BI")
        .SetType("BootstrapperError")
        .AddString({"step", lastStep_})
        .AddString({"error_type", ErrorTypeText(type)})
        .AddString({"error_message", std::string(message)})
        .AddString({"context", std::string(context)})
        .AddInt32({"bootstrapper_version", Bootstrapper::kOwnBuild})
        .AddString({"bootstrapper_state", bootstrapperState_});
    AddCommonFields(logger, session_);
}

void SetupEvents::SetBootstrapperState(std::string_view stateName) {
    std::lock_guard<std::mutex> hold(lock_);
    bootstrapperState_ = std::string(stateName);
}

AnalyticsSessionRecord SetupEvents::Session() {
    std::lock_guard<std::mutex> hold(lock_);
    return session_;
}

std::string SetupEvents::LastStep() {
    std::lock_guard<std::mutex> hold(lock_);
    return lastStep_;
}

}  // namespace hlv::analytics
