// Reading a regular file ahead of its reader, on a thread of its own, so
// that the kernel's copy of the next block overlaps the work on this one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace os {

class read_ahead {
public:
    // Blocks of block_size bytes read from fd (which must stay open), with
    // room bytes before each for what the reader keeps of the block before,
    // and pad bytes behind that may be read and mean nothing. Reads at most
    // byte_limit bytes when it is not negative. Throws std::system_error
    // when no thread can be had.
    read_ahead(int fd, long long byte_limit, std::size_t room, std::size_t block_size,
               std::size_t pad);
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;
    ~read_ahead();

    struct block {
        char* data;       // the kept bytes, then those read
        std::size_t size; // of both; no more than the kept bytes at the end
        int error;        // errno of the read that failed, at the end
    };
    // Waits for the next block read, copies the last keep_size bytes up to
    // keep_end (at most room) in front of it, and gives the block handed out
    // before back to be filled again. At the end (end of file, the limit, a
    // failed read) it hands out the kept bytes alone, then and ever after.
    block next(char* keep_end, std::size_t keep_size);

private:
    static constexpr std::size_t blocks = 4;
    // Blocks free before the thread is woken to fill them: each wake cost
    // 4% of a run when every block taken woke it (perf, 1M boards).
    static constexpr std::size_t refill_at = 2;

    // Blocks the thread may fill now: all but those read and not yet taken,
    // and the one the caller holds.
    std::size_t free_blocks() const noexcept { return taken_ + blocks - 1 - read_; }

    void work();
    char* start_of(std::size_t i) const noexcept { return storage_.get() + i * stride_ + room_; }

    const int fd_;
    long long left_;
    const std::size_t room_;
    const std::size_t block_size_;
    const std::size_t stride_;
    std::unique_ptr<char[]> storage_;
    // Blocks are filled and handed out in turn; read_ of them are filled
    // and taken_ handed out (the last of those is the caller's).
    std::size_t read_sizes_[blocks] = {};
    std::size_t read_ = 0;
    std::size_t taken_ = 0;
    bool ended_ = false;        // the thread read its last block
    bool caller_waits_ = false; // for a block read
    int error_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_; // last: started once everything it uses is there
};

} // namespace os
