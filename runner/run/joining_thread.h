// A thread that is joined when it is destroyed or replaced, so that no
// thread of ours outlives the object that started it, whatever unwinds it.
// (What std::jthread gives, without its stop token, which the standard
// libraries of some systems still lack; a run stops its threads through
// flags of its own.)
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace nk {

class JoiningThread {
public:
    JoiningThread() = default;
    // Starts `work` on a new thread; throws std::system_error as
    // std::thread does.
    explicit JoiningThread(std::function<void()> work) : thread_(std::move(work)) {}
    JoiningThread(JoiningThread&&) noexcept = default;
    JoiningThread& operator=(JoiningThread&& other) noexcept {
        if (this != &other) {
            join();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;
    ~JoiningThread() { join(); }

    bool joinable() const { return thread_.joinable(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace nk
