#include "app/WaitAside.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/timer.h>

namespace {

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
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            ended.notify_all();
        });
    } catch (const std::system_error&) {
        work();
        return;
    }
    {
        wxEventLoopBase* loop = draw && wxThread::IsMain() ? wxEventLoopBase::GetActive() : nullptr;
        const HeldTimer held(loop ? hold : nullptr);
        std::unique_ptr<RefuseCloses> refused;
        if (loop) refused = std::make_unique<RefuseCloses>();
        std::unique_lock<std::mutex> guard(lock);
        while (!done) {
            if (loop) {
                guard.unlock();
                loop->YieldFor(wxEVT_CATEGORY_UI);
                guard.lock();
            }
            ended.wait_for(guard, std::chrono::milliseconds(10), [&] { return done; });
        }
    }
    worker.join();
    if (error) std::rethrow_exception(error);
}
