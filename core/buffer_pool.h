#pragma once
// A growing pool of equally sized buffers and the move-only handle that
// gives a buffer back when it dies. Shared between a producing and a
// consuming thread; both lists and the size are touched only under the mutex.

#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

template <typename T> class BufferPool;

template <typename T>
class Vector
{
public:
    Vector() = default;
    Vector(BufferPool<T>* pool, T* data, int size) : pool_(pool), data_(data), size_(size) {}
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    Vector(Vector&& other) noexcept
        : pool_(other.pool_), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Vector& operator=(Vector&& other) noexcept
    {
        if (this != &other) {
            reset();
            pool_ = other.pool_;
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~Vector() { reset(); }

    void reset()
    {
        if (data_ && pool_)
            pool_->release(data_);
        data_ = nullptr;
        size_ = 0;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    int size() const { return size_; }
    void set_size(int size) { size_ = size; }
    bool empty() const { return data_ == nullptr; }
    explicit operator bool() const { return data_ != nullptr; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    BufferPool<T>* pool() const { return pool_; }

private:
    BufferPool<T>* pool_ = nullptr;
    T* data_ = nullptr;
    int size_ = 0;
};

template <typename T>
class BufferPool
{
public:
    explicit BufferPool(int size = 0) : size_(size) {}
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Last in, first out, so the most recently released (cache-warm) buffer comes back first.
    // Throws std::bad_alloc when a new buffer cannot be had.
    Vector<T> acquire()
    {
        std::lock_guard lock(mutex_);
        if (free_.empty()) {
            if (buffers_.size() >= max_buffers_)
                throw std::bad_alloc();
            buffers_.emplace_back(static_cast<std::size_t>(size_), T{});
            free_.push_back(buffers_.back().data());
        }
        T* data = free_.back();
        free_.pop_back();
        return Vector<T>(this, data, size_);
    }

    void release(T* data)
    {
        if (!data)
            return;
        std::lock_guard lock(mutex_);
        free_.push_back(data);
    }

    // Only while no handle of this pool is alive.
    void resize(int size)
    {
        std::lock_guard lock(mutex_);
        buffers_.clear();
        free_.clear();
        size_ = size;
    }

    // At most this many buffers (kept across resize): one more fails as an
    // allocation would, which is how tests reach the out-of-memory paths.
    void set_max_buffers(std::size_t count)
    {
        std::lock_guard lock(mutex_);
        max_buffers_ = count;
    }

    int size() const
    {
        std::lock_guard lock(mutex_);
        return size_;
    }
    // Buffers ever allocated and buffers not handed out: what tests check for leaks.
    std::size_t allocated() const
    {
        std::lock_guard lock(mutex_);
        return buffers_.size();
    }
    std::size_t available() const
    {
        std::lock_guard lock(mutex_);
        return free_.size();
    }

private:
    std::vector<std::vector<T>> buffers_;
    std::vector<T*> free_;
    mutable std::mutex mutex_;
    int size_;
    std::size_t max_buffers_ = std::numeric_limits<std::size_t>::max();
};
