#pragma once
// Standard error, shared by the threads coding files: whole messages, and the
// progress line that a message or the end of the run clears first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tildra::cmd {

enum class ProgressMode {
    off,
    on_terminal,  // shown when the work lasts longer than a moment
    forced,       // --progress: shown from the start, wherever stderr goes
};

class Console {
public:
    using Clock = std::chrono::steady_clock;

    explicit Console(ProgressMode mode);

    // Writes `text` (whole lines) to standard error.
    void message(const std::string& text);

    // The bytes all inputs hold together, when known: the line then shows a
    // percentage and the time left.
    void set_total(std::optional<std::uint64_t> total) { total_ = total; }

    // `bytes` more of the input of `name` have been coded.
    void advance(std::uint64_t bytes, const std::string& name);

    // Clears the progress line for good.
    void finish();

private:
    void clear_line_locked();
    std::string progress_text(const std::string& name, std::uint64_t done, double seconds) const;

    ProgressMode mode_;
    bool on_terminal_;  // erases with an escape sequence, not spaces
    std::optional<std::uint64_t> total_;
    Clock::time_point start_ = Clock::now();
    std::atomic<std::uint64_t> done_{0};
    std::mutex mutex_;
    Clock::time_point last_draw_{};
    bool drawn_ = false;
    std::size_t shown_width_ = 0;
};

}  // namespace tildra::cmd
