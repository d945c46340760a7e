#pragma once
// A frame handle's threads. The handle cuts its work into slots (one block
// each), fills them in order and hands each to the threads as soon as it is
// full; a thread that ends a block takes the oldest one waiting, so no
// thread waits for a slow block of the others, and the caller gathers the
// next blocks and hands out the finished ones while the threads work.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tildra::frame {

// The most threads a handle runs, whatever it is asked.
inline constexpr unsigned MAX_THREADS = 256;
// The slots a handle of T threads keeps: twice its threads, so that a block
// slower than the others (one that auto codes twice, say) holds up none of
// them while the T blocks after it are coded and waiting. With T + 1 slots,
// 15 threads took a quarter longer on a mixed tar.
inline constexpr std::size_t MAX_SLOTS = 2 * std::size_t{MAX_THREADS};

// The threads a handle runs for `asked` (0: one per core).
unsigned thread_count(unsigned asked);
// The slots a handle of `threads` threads keeps.
std::size_t slot_count(unsigned threads);

class Workers {
public:
    // What a thread does with a slot; `worker` (0 .. threads - 1) names the
    // models it may use, which no other thread uses meanwhile. It must not
    // throw.
    using Job = void (*)(void* context, std::size_t slot, std::size_t worker);

    // Up to `threads` threads, started as blocks come; with 1, or when no
    // thread can be started, each job runs in the caller when handed over.
    Workers(unsigned threads, Job job, void* context) : limit_(threads > 1 ? threads : 0), job_(job), context_(context) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Drops the slots not begun, waits for those begun, ends every thread.
    ~Workers();

    // Hands `slot` over; the caller leaves its bytes alone until done().
    void submit(std::size_t slot);
    bool done(std::size_t slot);
    void wait(std::size_t slot);
    // Waits until every slot handed over is done.
    void wait_all();

private:
    enum class State : std::uint8_t { idle, queued, running, done };

    void run(std::size_t worker);
    bool start_one();

    const unsigned limit_;
    const Job job_;
    void* const context_;
    std::mutex lock_;
    std::condition_variable work_;      // a slot was queued, or the threads are to end
    std::condition_variable finished_;  // a slot is done
    State state_[MAX_SLOTS] = {};
    std::size_t queue_[MAX_SLOTS] = {};  // the slots waiting, oldest first, as a ring
    std::size_t queue_head_ = 0;
    std::size_t queued_ = 0;
    std::size_t running_ = 0;
    std::size_t idle_ = 0;  // threads waiting for a slot
    bool ending_ = false;
    // A fixed array: starting a thread allocates nothing of the handle's.
    std::thread threads_[MAX_THREADS];
    unsigned started_ = 0;
};

}  // namespace tildra::frame
