#pragma once
// Every block of memory the programs use comes from checked_alloc: running out
// of memory is reported once, in one place, and ends the process.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace tildra {

// Returns an uncleared block of at least `size` bytes; never returns without
// one. On failure writes "Out of Memory\n" to standard error and exits with 1.
void* checked_alloc(std::size_t size);
// The same for a block aligned to `alignment` (a power of two dividing `size`).
void* checked_alloc(std::size_t size, std::size_t alignment);

// A block for values of type T, aligned as T asks.
template <typename T>
void* checked_alloc_for(std::size_t bytes) {
    if constexpr (alignof(T) > alignof(std::max_align_t)) {
        return checked_alloc((bytes + alignof(T) - 1) / alignof(T) * alignof(T), alignof(T));
    } else {
        return checked_alloc(bytes);
    }
}

// Owner of an array of trivially copyable values taken from checked_alloc.
// The values start uninitialised, exactly as checked_alloc hands them out.
template <typename T>
class CheckedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    CheckedArray() = default;
    explicit CheckedArray(std::size_t count)
        : data_(static_cast<T*>(allocate(count))),
          size_(count) {}
    CheckedArray(const CheckedArray&) = delete;
    CheckedArray& operator=(const CheckedArray&) = delete;
    CheckedArray(CheckedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    CheckedArray& operator=(CheckedArray&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~CheckedArray() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    static void* allocate(std::size_t count) { return checked_alloc_for<T>((count == 0 ? 1 : count) * sizeof(T)); }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Owner of one object placed in a checked_alloc block.
template <typename T>
class CheckedBox {
    static_assert(std::is_trivially_destructible_v<T>);

public:
    CheckedBox() : object_(::new (checked_alloc_for<T>(sizeof(T))) T{}) {}
    CheckedBox(const CheckedBox&) = delete;
    CheckedBox& operator=(const CheckedBox&) = delete;
    CheckedBox(CheckedBox&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CheckedBox& operator=(CheckedBox&&) = delete;
    ~CheckedBox() { std::free(object_); }

    T* get() { return object_; }
    const T* get() const { return object_; }
    T& operator*() { return *object_; }
    T* operator->() { return object_; }

private:
    T* object_;
};

}  // namespace tildra
