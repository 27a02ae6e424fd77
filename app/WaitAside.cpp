#include "app/WaitAside.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "platform/X11Display.h"

namespace {

// The waits and works under way, and what waits for them.
struct UnderWay {
    std::mutex lock;
    std::condition_variable ended;  // a work has ended
    int waits = 0;                  // waitAside calls not returned yet
    int works = 0;                  // works running on threads of their own
    std::vector<std::function<void()>> after;
};

UnderWay& underWay() {
    static UnderWay* u = new UnderWay;  // never freed: used up to the exit
    return *u;
}

// Counts one waitAside while it lasts; the last one to return hands what
// waits for them to the event loop.
class CountedWait {
public:
    CountedWait() {
        std::lock_guard<std::mutex> guard(underWay().lock);
        ++underWay().waits;
    }
    ~CountedWait() {
        std::vector<std::function<void()>> then;
        {
            std::lock_guard<std::mutex> guard(underWay().lock);
            if (--underWay().waits == 0) then.swap(underWay().after);
        }
        for (auto& f : then) {
            if (wxTheApp)
                wxTheApp->CallAfter(f);
            else
                f();
        }
    }
    CountedWait(const CountedWait&) = delete;
    CountedWait& operator=(const CountedWait&) = delete;
};

// Stops a timer for a while, and starts it again as it was.
class HeldTimer {
public:
    explicit HeldTimer(wxTimer* timer) : timer_(timer && timer->IsRunning() ? timer : nullptr) {
        if (timer_) {
            interval_ = timer_->GetInterval();
            oneShot_ = timer_->IsOneShot();
            timer_->Stop();
        }
    }
    ~HeldTimer() {
        if (timer_) timer_->Start(interval_, oneShot_);
    }
    HeldTimer(const HeldTimer&) = delete;
    HeldTimer& operator=(const HeldTimer&) = delete;

private:
    wxTimer* timer_;
    int interval_ = 0;
    bool oneShot_ = false;
};

// While the work runs, a window that the user closes stays (closing it
// again later does it): a box shown once the work is done would otherwise
// let it go while the one waiting still uses it. A close that cannot be
// refused (a signal) goes through; the window is destroyed once back in the
// main loop.
class RefuseCloses : public wxEventFilter {
public:
    RefuseCloses() { wxEvtHandler::AddFilter(this); }
    ~RefuseCloses() override { wxEvtHandler::RemoveFilter(this); }
    RefuseCloses(const RefuseCloses&) = delete;
    RefuseCloses& operator=(const RefuseCloses&) = delete;

    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_CLOSE_WINDOW) return Event_Skip;
        auto& close = static_cast<wxCloseEvent&>(event);
        if (!close.CanVeto()) return Event_Skip;
        close.Veto();
        return Event_Processed;
    }
};

}  // namespace

void waitAside(const std::function<void()>& work, bool draw, wxTimer* hold) {
    UnderWay& u = underWay();
    const CountedWait counted;
    bool done = false;
    std::exception_ptr error;
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(u.lock);
        ++u.works;
    }
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> guard(u.lock);
            done = true;
            --u.works;
            u.ended.notify_all();
        });
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> guard(u.lock);
            --u.works;
        }
        work();
        return;
    }
    {
        wxEventLoopBase* loop = draw && wxThread::IsMain() ? wxEventLoopBase::GetActive() : nullptr;
        const HeldTimer held(loop ? hold : nullptr);
        std::unique_ptr<RefuseCloses> refused;
        if (loop) refused = std::make_unique<RefuseCloses>();
        std::unique_lock<std::mutex> guard(u.lock);
        while (!done) {
            if (loop && !platform::displayLost()) {
                guard.unlock();
                loop->YieldFor(wxEVT_CATEGORY_UI);
                guard.lock();
            }
            u.ended.wait_for(guard, std::chrono::milliseconds(10), [&] { return done; });
        }
    }
    worker.join();
    if (error) std::rethrow_exception(error);
}

bool waitingAside() {
    std::lock_guard<std::mutex> guard(underWay().lock);
    return underWay().waits > 0;
}

void afterWaitsAside(std::function<void()> then) {
    {
        std::lock_guard<std::mutex> guard(underWay().lock);
        if (underWay().waits > 0) {
            underWay().after.push_back(std::move(then));
            return;
        }
    }
    then();
}

void finishWorkAside() {
    UnderWay& u = underWay();
    std::unique_lock<std::mutex> guard(u.lock);
    u.ended.wait(guard, [&] { return u.works == 0; });
}
