// A buffer that the XCP stack handed over, released with xcpMemFree exactly once.
#ifndef DGRAMLINK_STACK_BUFFER_H
#define DGRAMLINK_STACK_BUFFER_H

#include <cstdint>
#include <utility>

#include "xcp_stack/xcp_stack.h"

namespace dgramlink_internal {

// Move-only: the buffer has one owner, and it is freed when that owner goes or is reset. Holds
// null when the stack gave nothing (or when the call that gave the buffer did not hand it over).
class StackBuffer {
public:
    StackBuffer() noexcept = default;
    explicit StackBuffer(uint8_t* buffer) noexcept : buffer_(buffer) {}
    StackBuffer(StackBuffer&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
    StackBuffer& operator=(StackBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            buffer_ = std::exchange(other.buffer_, nullptr);
        }
        return *this;
    }
    StackBuffer(const StackBuffer&) = delete;
    StackBuffer& operator=(const StackBuffer&) = delete;
    ~StackBuffer() { reset(); }

    uint8_t* get() const noexcept { return buffer_; }
    explicit operator bool() const noexcept { return buffer_ != nullptr; }

    void reset() noexcept {
        if (buffer_ != nullptr) xcpMemFree(std::exchange(buffer_, nullptr));
    }

private:
    uint8_t* buffer_ = nullptr;
};

}  // namespace dgramlink_internal

#endif
