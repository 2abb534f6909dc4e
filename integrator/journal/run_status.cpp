/*
 * Reads and writes the status file as "key=value" lines. Serialise and Parse handle the same keys,
 * so a status survives a round trip apart from line breaks in text values. Write replaces the file
 * atomically, and Read hands back nullopt when there is no file. Stalled combines the tick times,
 * the interval and timeout fields, and the user-wait field.
 */
#include "integrator/journal/run_status.h"

#include <filesystem>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace integrator {
namespace {

// Parse splits the file on line breaks, so a break left in a value would end it early and start a
// bogus key. For example, "a\nb" is written as "a b".
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

// An empty value (missing key) or a non-numeric one reads as 0, the "never" value. stoll still
// takes a leading number, so "12x" reads as 12.
std::int64_t Number(const std::string& text) {
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return 0;
    }
}

std::string PathIn(const std::string& programFolder) {
    return platform::JoinPath(programFolder, TRunStatus::kFileName);
}

}  // namespace

std::string TRunStatus::Serialise() const {
    // Plain appends: the window builds this text every second to see whether the file needs
    // rewriting, and a string stream (its locale set up each time) cost a tenth of an idle session.
    std::string out;
    out.reserve(512);
    const auto text = [&](const char* key, const std::string& value) {
        out.append(key).append(1, '=').append(OneLine(value)).append(1, '\n');
    };
    const auto number = [&](const char* key, std::int64_t value) {
        out.append(key).append(1, '=').append(std::to_string(value)).append(1, '\n');
    };
    number("pid", ProcessId);
    number("started_at", StartedAt);
    number("written_at", WrittenAt);
    text("mode", Mode);
    number("session_running", SessionRunning ? 1 : 0);
    number("last_tick_at", LastTickAt);
    number("last_poll_ok_at", LastPollOkAt);
    number("poll_interval_ms", PollIntervalMs);
    number("http_total_timeout_s", HttpTotalTimeoutSeconds);
    text("last_job", LastJob);
    text("last_job_outcome", LastJobOutcome);
    number("last_job_at", LastJobAt);
    text("last_post_outcome", LastPostOutcome);
    number("pending_posts", PendingPosts);
    number("unresolved_calls", UnresolvedCalls);
    number("set_aside", SetAside);
    number("unanswerable_jobs", UnanswerableJobs);
    text("last_failure", LastFailure);
    number("last_failure_count", LastFailureCount);
    number("last_failure_at", LastFailureAt);
    text("token_pin", TokenPin);
    text("certificate", Certificate);
    text("certificate_valid_until", CertificateValidUntil);
    number("waiting_for_user_since", WaitingForUserSince);
    return out;
}

// Zeroing the copy's moving times makes two statuses that differ only in those times give
// identical text.
std::string TRunStatus::SerialiseWithoutClock() const {
    TRunStatus withoutClock = *this;
    withoutClock.WrittenAt = 0;
    withoutClock.LastTickAt = 0;
    withoutClock.LastPollOkAt = 0;
    return withoutClock.Serialise();
}

TRunStatus TRunStatus::Parse(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        // Lines without '=' are skipped. The value is everything after the first '=', so it may
        // itself hold '='. For a repeated key, emplace keeps the first occurrence.
        if (equals != std::string::npos) {
            values.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    const auto text_of = [&](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    const auto number = [&](const char* key) { return Number(text_of(key)); };
    TRunStatus status;
    status.ProcessId = number("pid");
    status.StartedAt = number("started_at");
    status.WrittenAt = number("written_at");
    status.Mode = text_of("mode");
    // Any nonzero number counts as running.
    status.SessionRunning = number("session_running") != 0;
    status.LastTickAt = number("last_tick_at");
    status.LastPollOkAt = number("last_poll_ok_at");
    status.PollIntervalMs = number("poll_interval_ms");
    status.HttpTotalTimeoutSeconds = number("http_total_timeout_s");
    status.LastJob = text_of("last_job");
    status.LastJobOutcome = text_of("last_job_outcome");
    status.LastJobAt = number("last_job_at");
    status.LastPostOutcome = text_of("last_post_outcome");
    status.PendingPosts = static_cast<int>(number("pending_posts"));
    status.UnresolvedCalls = static_cast<int>(number("unresolved_calls"));
    status.SetAside = static_cast<int>(number("set_aside"));
    status.UnanswerableJobs = static_cast<int>(number("unanswerable_jobs"));
    status.LastFailure = text_of("last_failure");
    status.LastFailureCount = static_cast<int>(number("last_failure_count"));
    status.LastFailureAt = number("last_failure_at");
    status.TokenPin = text_of("token_pin");
    status.Certificate = text_of("certificate");
    status.CertificateValidUntil = text_of("certificate_valid_until");
    status.WaitingForUserSince = number("waiting_for_user_since");
    return status;
}

void TRunStatus::Write(const std::string& programFolder) const {
    // Rewritten after every tick: a power cut may cost the last one, never a half file.
    platform::WriteFileAtomically(PathIn(programFolder), Serialise(), 0644,
                                  platform::TWriteSafety::ReplaceOnly);
}

std::optional<TRunStatus> TRunStatus::Read(const std::string& programFolder) {
    std::string text;
    // A false return from ReadWholeFile means the file is absent, which is reported as nullopt.
    if (!platform::ReadWholeFile(PathIn(programFolder), text)) {
        return std::nullopt;
    }
    return Parse(text);
}

std::int64_t TRunStatus::StallLimitMs() const {
    // For example, a 5,000 ms interval and a 60 s limit give 15,000 + 60,000 + 30,000 = 105,000
    // ms.
    return 3 * PollIntervalMs + HttpTotalTimeoutSeconds * 1000 + kHeartbeatMs;
}

bool TRunStatus::Stalled(std::int64_t now) const {
    // Before the first tick, the limit counts from StartedAt. With the 105,000 ms limit, a session
    // started at T with no tick is stalled at T + 105,001. It is never stalled while stopped or
    // while WaitingForUserSince is set.
    return SessionRunning && WaitingForUserSince == 0 &&
           now - (LastTickAt != 0 ? LastTickAt : StartedAt) > StallLimitMs();
}

}  // namespace integrator
