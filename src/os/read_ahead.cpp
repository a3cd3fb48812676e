#include "os/read_ahead.hpp"

#include "os/descriptors.hpp"
#include "os/stop.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace os {

read_ahead::read_ahead(int fd, long long byte_limit, std::size_t room, std::size_t block_size,
                       std::size_t pad)
    : fd_(fd), left_(byte_limit), room_(room), block_size_(block_size),
      stride_(room + block_size + pad), storage_(new char[blocks * stride_]())
{
    thread_ = start_quiet_thread([this] { work(); });
}

read_ahead::~read_ahead()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Fills the blocks in turn, all but the one the caller holds, and once
// all are full waits for refill_at of them to be free.
void read_ahead::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (free_blocks() == 0)
            changed_.wait(lock, [this] { return stopping_ || free_blocks() >= refill_at; });
        if (stopping_)
            return;
        const std::size_t i = read_ % blocks;
        std::size_t wanted = block_size_;
        if (left_ >= 0)
            wanted = static_cast<std::size_t>(
                std::min<long long>(left_, static_cast<long long>(wanted)));
        lock.unlock();
        // Its signals are blocked, so a read is cut short by none.
        const long long got =
            wanted == 0 ? 0 : retry_on_eintr([&] { return ::read(fd_, start_of(i), wanted); });
        const int error = got < 0 ? errno : 0;
        lock.lock();
        if (got <= 0) {
            ended_ = true;
            error_ = error;
        } else {
            if (left_ >= 0)
                left_ -= got;
            read_sizes_[i] = static_cast<std::size_t>(got);
            ++read_;
        }
        if (caller_waits_)
            changed_.notify_all();
        if (ended_)
            return;
    }
}

read_ahead::block read_ahead::next(char* keep_end, std::size_t keep_size)
{
    std::unique_lock lock(mutex_);
    caller_waits_ = true;
    changed_.wait(lock, [this] { return read_ > taken_ || ended_; });
    caller_waits_ = false;
    if (read_ == taken_)
        return {keep_end - keep_size, keep_size, error_};
    const std::size_t i = taken_ % blocks;
    char* const data = start_of(i) - keep_size;
    // The block held until now is filled again only once taken_ moves on.
    if (keep_size > 0)
        std::memcpy(data, keep_end - keep_size, keep_size);
    ++taken_;
    const std::size_t size = keep_size + read_sizes_[i];
    const bool wake = free_blocks() == refill_at && !ended_;
    lock.unlock();
    if (wake)
        changed_.notify_all();
    return {data, size, 0};
}

} // namespace os
