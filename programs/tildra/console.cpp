/*
 * Keeps one progress line redrawn in place on standard error and takes it away before a message is
 * written. Coding threads report through advance(), which adds to an atomic count and redraws at
 * intervals. Drawing and erasing share one mutex, so the two never interleave. set_total() takes
 * no lock, so it has to come before threads call advance().
 */
#include "programs/tildra/console.hpp"

#include <cstdio>

#include "programs/tildra/system.hpp"
#include "programs/tildra/text.hpp"

namespace tildra::cmd {
namespace {

constexpr std::chrono::milliseconds FIRST_DRAW_AFTER{1000};
constexpr std::chrono::milliseconds REDRAW_EVERY{250};

void write_all(const std::string& text) {
    sys::write_text(sys::STANDARD_ERROR, text);  // when it fails, nowhere is left to tell anyone
}

// Rounds to the nearest second, and minutes don't carry into hours: 89.6 gives 1:30, 3700 gives
// 61:40.
std::string minutes_and_seconds(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    return format_text("%ld:%02ld", whole / 60, whole % 60);
}

}  // namespace

Console::Console(ProgressMode mode) : mode_(mode), on_terminal_(sys::is_terminal(sys::STANDARD_ERROR)) {}

void Console::message(const std::string& text) {
    const std::lock_guard lock(mutex_);
    clear_line_locked();
    write_all(text);
}

std::string Console::progress_text(const std::string& name, std::uint64_t done, double seconds) const {
    const double mb = static_cast<double>(done) / 1e6;
    const double rate = seconds > 0 ? mb / seconds : 0.0;
    // A total of zero takes the plain form too, as the fraction would divide by it.
    if (total_ && *total_ > 0) {
        const double fraction = static_cast<double>(done) / static_cast<double>(*total_);
        // std::min keeps the unsigned subtraction from wrapping when more bytes were read than the
        // total foretold.
        const double left = rate > 0 ? (static_cast<double>(*total_ - std::min(done, *total_)) / 1e6) / rate : 0.0;
        return format_text(tr("%s: %3d%%, %.1f MB/s, %s left"), name.c_str(), static_cast<int>(fraction * 100.0), rate,
                      minutes_and_seconds(left).c_str());
    }
    return format_text(tr("%s: %.1f MB, %.1f MB/s"), name.c_str(), mb, rate);
}

void Console::advance(std::uint64_t bytes, const std::string& name) {
    // Counted before any return, so bytes whose draw is skipped show in the next one.
    const std::uint64_t done = done_.fetch_add(bytes) + bytes;
    if (mode_ == ProgressMode::off) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (mode_ == ProgressMode::on_terminal && now - start_ < FIRST_DRAW_AFTER) {
        return;
    }
    // A thread that finds the mutex taken goes back to coding instead of waiting to draw.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || (drawn_ && now - last_draw_ < REDRAW_EVERY)) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string text = progress_text(name, done, seconds);
    const std::size_t width = text.size();
    if (on_terminal_) {
        write_all(std::string("\r\033[K").append(text));
    } else {
        // Spaces cover the rest of a longer line drawn before.
        if (width < shown_width_) {
            text.append(shown_width_ - width, ' ');
        }
        write_all(std::string("\r").append(text));
    }
    shown_width_ = std::max(shown_width_, width);
    drawn_ = true;
    last_draw_ = now;
}

// The caller holds mutex_. Resetting drawn_ lets the next advance() redraw without waiting out
// REDRAW_EVERY.
void Console::clear_line_locked() {
    if (!drawn_) {
        return;
    }
    // The last carriage return puts the following message at the line's start.
    write_all(on_terminal_ ? std::string("\r\033[K") : std::string("\r").append(shown_width_, ' ').append("\r"));
    drawn_ = false;
    shown_width_ = 0;
}

void Console::finish() {
    const std::lock_guard lock(mutex_);
    clear_line_locked();
    mode_ = ProgressMode::off;
}

}  // namespace tildra::cmd
