#pragma once
// Every block of memory a stream uses comes from checked_alloc, through the
// allocation functions of the handle that owns the stream. Running out of
// memory throws std::bad_alloc, which the owners' destructors unwind without a
// leak and the library's entry points turn into a result.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace tildra {

// A handle's allocation functions; null ones mean the standard ones.
struct Allocator {
    void* (*allocate)(void* opaque, std::size_t size) = nullptr;
    void (*release)(void* opaque, void* block) = nullptr;
    void* opaque = nullptr;
};

inline const Allocator& standard_allocator() {
    static constexpr Allocator standard{};
    return standard;
}

// Returns an uncleared block of at least `size` bytes aligned to `alignment`
// (0: as malloc's), or throws std::bad_alloc. The block goes back through
// checked_free with the same allocator.
void* checked_alloc(const Allocator& allocator, std::size_t size, std::size_t alignment = 0);
// The same block with every byte 0. The standard allocator's calloc gets
// blocks this large straight from the system, already cleared, so that only
// the pages a stream touches are ever written; other allocators' blocks are
// cleared here.
void* checked_alloc_zeroed(const Allocator& allocator, std::size_t size, std::size_t alignment = 0);
void checked_free(const Allocator& allocator, void* block);

// Asks CheckedArray for values that start at 0.
struct Zeroed {};

// Owner of an array of trivially copyable values taken from checked_alloc.
// The values start uninitialised, exactly as checked_alloc hands them out.
template <typename T>
class CheckedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    CheckedArray() = default;
    CheckedArray(std::size_t count, const Allocator& allocator)
        : data_(static_cast<T*>(checked_alloc(allocator, (count == 0 ? 1 : count) * sizeof(T), alignment()))),
          size_(count),
          allocator_(&allocator) {}
    // Values whose bytes are all 0.
    CheckedArray(std::size_t count, const Allocator& allocator, Zeroed)
        : data_(static_cast<T*>(checked_alloc_zeroed(allocator, (count == 0 ? 1 : count) * sizeof(T), alignment()))),
          size_(count),
          allocator_(&allocator) {}
    CheckedArray(const CheckedArray&) = delete;
    CheckedArray& operator=(const CheckedArray&) = delete;
    CheckedArray(CheckedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          allocator_(other.allocator_) {}
    CheckedArray& operator=(CheckedArray&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            allocator_ = other.allocator_;
        }
        return *this;
    }
    ~CheckedArray() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    static constexpr std::size_t alignment() { return alignof(T) > alignof(std::max_align_t) ? alignof(T) : 0; }
    void release() {
        if (data_ != nullptr) {
            checked_free(*allocator_, data_);
        }
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    const Allocator* allocator_ = nullptr;
};

// Owner of one object placed in a checked_alloc block.
template <typename T>
class CheckedBox {
    static_assert(std::is_trivially_destructible_v<T>);

public:
    explicit CheckedBox(const Allocator& allocator)
        : object_(::new (checked_alloc(allocator, sizeof(T), alignof(T) > alignof(std::max_align_t) ? alignof(T) : 0))
                      T{}),
          allocator_(&allocator) {}
    CheckedBox(const CheckedBox&) = delete;
    CheckedBox& operator=(const CheckedBox&) = delete;
    CheckedBox(CheckedBox&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), allocator_(other.allocator_) {}
    CheckedBox& operator=(CheckedBox&&) = delete;
    ~CheckedBox() {
        if (object_ != nullptr) {
            checked_free(*allocator_, object_);
        }
    }

    T* get() { return object_; }
    const T* get() const { return object_; }
    T& operator*() { return *object_; }
    T* operator->() { return object_; }

private:
    T* object_;
    const Allocator* allocator_;
};

}  // namespace tildra
