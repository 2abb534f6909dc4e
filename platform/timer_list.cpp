#include "platform/timer_list.h"

#include <algorithm>

namespace platform {
namespace {

// A zero interval would keep a timer due for ever; window timers have a floor as well.
std::chrono::milliseconds AtLeastOneTick(std::chrono::milliseconds interval) {
    return std::max(interval, std::chrono::milliseconds(1));
}

}  // namespace

struct TTimerList::TState {
    std::chrono::milliseconds Interval;
    std::function<void()> Handler;
    std::uint64_t Sequence = 0;
    bool Enabled = false;
    bool Running = false;
    bool Alive = true;
    TTimePoint Due;
};

class TTimerList::TListTimer : public TTimer {
public:
    TListTimer(TTimerList& list, std::shared_ptr<TState> state) : FList(list), FState(std::move(state)) {}

    ~TListTimer() override {
        FState->Alive = false;
        auto& timers = FList.FTimers;
        timers.erase(std::remove(timers.begin(), timers.end(), FState), timers.end());
    }

    void SetEnabled(bool enabled) override {
        if (enabled && !FState->Enabled) {
            FState->Due = FList.FNow() + FState->Interval;
        }
        FState->Enabled = enabled;
    }

    bool Enabled() const override { return FState->Enabled; }

    void SetInterval(std::chrono::milliseconds interval) override {
        FState->Interval = AtLeastOneTick(interval);
        FState->Due = FList.FNow() + FState->Interval;
    }

    std::chrono::milliseconds Interval() const override { return FState->Interval; }

private:
    TTimerList& FList;
    std::shared_ptr<TState> FState;
};

TTimerList::TTimerList(TNow now) : FNow(std::move(now)) {}

TTimerList::~TTimerList() = default;

std::unique_ptr<TTimer> TTimerList::Create(std::chrono::milliseconds interval,
                                           std::function<void()> handler) {
    auto state = std::make_shared<TState>();
    state->Interval = AtLeastOneTick(interval);
    state->Handler = std::move(handler);
    state->Sequence = FNextSequence++;
    FTimers.push_back(state);
    return std::make_unique<TListTimer>(*this, std::move(state));
}

void TTimerList::FireDue() {
    TTimePoint now = FNow();
    // Handlers may create, destroy, enable or disable timers (their own included), so work on a
    // snapshot and check each timer again right before it fires.
    std::vector<std::shared_ptr<TState>> due;
    for (const auto& timer : FTimers) {
        if (timer->Enabled && !timer->Running && timer->Due <= now) {
            due.push_back(timer);
        }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->Due != b->Due ? a->Due < b->Due : a->Sequence < b->Sequence;
    });
    for (const auto& timer : due) {
        if (!timer->Alive || !timer->Enabled || timer->Running || timer->Due > now) {
            continue;
        }
        timer->Due = FNow() + timer->Interval;
        timer->Running = true;
        struct TRunningGuard {
            TState& State;
            ~TRunningGuard() { State.Running = false; }
        } guard{*timer};
        // A copy, so a handler that replaces or destroys its timer does not destroy the running code.
        auto handler = timer->Handler;
        handler();
    }
}

bool TTimerList::NextDue(TTimePoint& due) const {
    bool found = false;
    for (const auto& timer : FTimers) {
        if (timer->Enabled && !timer->Running && (!found || timer->Due < due)) {
            due = timer->Due;
            found = true;
        }
    }
    return found;
}

}  // namespace platform
