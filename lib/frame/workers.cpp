/*
 * Runs a job for each slot handed over, on threads started as slots come. submit puts a slot in a
 * ring, run takes the oldest out, and wait or done sees its state change. lock_ guards the states,
 * the ring and the counters, and is released while a job runs. With no thread started, submit runs
 * the job itself.
 */
#include "lib/frame/workers.hpp"

#include <algorithm>
#include <system_error>

#include "lib/platform/cores.hpp"

namespace tildra::frame {

unsigned thread_count(unsigned asked) {
    const unsigned threads = asked != 0 ? asked : platform::usable_cores();
    return std::min(threads, MAX_THREADS);
}

std::size_t slot_count(unsigned threads) { return threads > 1 ? 2 * std::size_t{threads} : 1; }

Workers::~Workers() {
    {
        // Set under the lock, so a thread about to sleep cannot miss it.
        const std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
        queued_ = 0;
    }
    work_.notify_all();
    for (unsigned i = 0; i < started_; ++i) {
        threads_[i].join();
    }
}

bool Workers::start_one() {
    try {
        // The number is copied before started_ grows; after a failed start the next attempt reuses
        // it.
        threads_[started_] = std::thread([this, worker = started_] { run(worker); });
    } catch (const std::system_error&) {
        return false;
    }
    ++started_;
    return true;
}

void Workers::submit(std::size_t slot) {
    std::unique_lock<std::mutex> hold(lock_);
    // A thread more whenever none is free for the slot, up to the limit;
    // a thread that cannot be started leaves the slot to the others.
    if (idle_ <= queued_ && started_ < limit_) {
        start_one();
    }
    if (started_ == 0) {
        state_[slot] = State::running;
        hold.unlock();
        job_(context_, slot, 0);
        hold.lock();
        state_[slot] = State::done;
        return;
    }
    state_[slot] = State::queued;
    // With 512 places, head 510 and 3 waiting, the slot goes to place 1.
    queue_[(queue_head_ + queued_) % MAX_SLOTS] = slot;
    ++queued_;
    hold.unlock();
    work_.notify_one();
}

bool Workers::done(std::size_t slot) {
    const std::lock_guard<std::mutex> hold(lock_);
    return state_[slot] == State::done;
}

void Workers::wait(std::size_t slot) {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [&] { return state_[slot] == State::done; });
}

void Workers::wait_all() {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [&] { return queued_ == 0 && running_ == 0; });
}

void Workers::run(std::size_t worker) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        ++idle_;
        work_.wait(hold, [&] { return ending_ || queued_ != 0; });
        --idle_;
        if (ending_) {
            return;
        }
        const std::size_t slot = queue_[queue_head_];
        queue_head_ = (queue_head_ + 1) % MAX_SLOTS;
        --queued_;
        state_[slot] = State::running;
        // Raised under the same hold that lowered queued_, so wait_all cannot see both at 0 with
        // this job still to run.
        ++running_;
        hold.unlock();
        job_(context_, slot, worker);
        hold.lock();
        state_[slot] = State::done;
        --running_;
        // Wakes all waiters, as each may wait for a different slot.
        finished_.notify_all();
    }
}

}  // namespace tildra::frame
