// Memory for secrets: the signing key, its key file's text and the
// passphrase. It comes from sodium_malloc, which locks it out of swap where
// the system allows, keeps it out of core dumps and surrounds it with guard
// pages; it is wiped with sodium_memzero whenever its owner goes away, on
// every path. Nothing secret is ever put in a std::string, which may copy
// itself to memory that is never wiped.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "common/error.h"

namespace pkgindex::sign {

class SecretBuffer {
public:
    SecretBuffer() = default;
    // `capacity` bytes, zeroed, of which none are in use yet.
    static std::expected<SecretBuffer, Error> allocate(std::size_t capacity);

    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { reset(); }

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    // The bytes in use: what was read or written into it.
    std::size_t size() const { return size_; }
    void set_size(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }
    std::span<unsigned char> bytes() { return {data_, size_}; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
    void reset();

private:
    unsigned char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Wipes `length` bytes at `bytes` (a value taken from elsewhere, such as
// the environment).
void wipe(void* bytes, std::size_t length);

}  // namespace pkgindex::sign
