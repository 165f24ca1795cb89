#include "sign/secret_memory.h"

#include <sodium.h>

#include <utility>

namespace pkgindex::sign {

std::expected<SecretBuffer, Error> SecretBuffer::allocate(std::size_t capacity) {
    // sodium_malloc(0) still gives a guarded page; a zero request is kept
    // apart so that data() is never null for a used buffer.
    void* memory = ::sodium_malloc(capacity == 0 ? 1 : capacity);
    if (memory == nullptr) return std::unexpected(Error{"cannot allocate locked memory for the secret"});
    ::sodium_memzero(memory, capacity == 0 ? 1 : capacity);
    SecretBuffer buffer;
    buffer.data_ = static_cast<unsigned char*>(memory);
    buffer.capacity_ = capacity;
    return buffer;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretBuffer::reset() {
    if (data_ != nullptr) {
        ::sodium_memzero(data_, capacity_);
        ::sodium_free(data_);  // wipes again and unlocks
        data_ = nullptr;
    }
    capacity_ = 0;
    size_ = 0;
}

void wipe(void* bytes, std::size_t length) { ::sodium_memzero(bytes, length); }

}  // namespace pkgindex::sign
