/*
 * Computes SHA-256 over input that may arrive in pieces of any size. update passes full 64-byte
 * blocks to compress_block, which folds them into state_, and keeps the remainder in pending_ for
 * the next call. finish sends the padding through update as well, so the last block takes the same
 * path as the data, and then writes out state_ as the digest. sha256_hex does all of this for a
 * single buffer.
 */
#include "tests/support/sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tildra::test {
namespace {

constexpr std::array<std::uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> INITIAL_STATE = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::uint32_t load_be32(const std::uint8_t* p) {
    // Widening to 32 bits before the shift matters: a byte would otherwise be promoted to int, and
    // shifting a high one by 24 would reach the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

Sha256::Sha256() : state_(INITIAL_STATE) {}

void Sha256::compress_block(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
        w[i] = load_be32(block + 4 * i);
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // These are copies, so state_ keeps its old value until the sums below.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
        const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The variables shift from the last to the first, so each takes its neighbour's value from
        // before this round; a is set last because b needs the old one.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) {
        state_[i] += add[i];
    }
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    total_bytes_ += bytes.size();
    std::size_t at = 0;
    // Earlier leftovers go first to keep the bytes in order. With 60 pending and 10 new bytes, 4
    // complete the block and the other 6 become the new leftovers.
    if (pending_size_ > 0) {
        const std::size_t take = std::min(bytes.size(), pending_.size() - pending_size_);
        std::memcpy(pending_.data() + pending_size_, bytes.data(), take);
        pending_size_ += take;
        at = take;
        if (pending_size_ < pending_.size()) {
            return;
        }
        compress_block(pending_.data());
        pending_size_ = 0;
    }
    // At most bytes.size() has been taken, so the subtraction cannot wrap.
    for (; bytes.size() - at >= 64; at += 64) {
        compress_block(bytes.data() + at);
    }
    if (at < bytes.size()) {
        std::memcpy(pending_.data(), bytes.data() + at, bytes.size() - at);
        pending_size_ = bytes.size() - at;
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    const std::uint64_t bit_length = total_bytes_ * 8;
    // A 1 bit, zeros up to 56 bytes into a block, then the length in bits.
    std::array<std::uint8_t, 72> padding{};
    padding[0] = 0x80;
    // Pads to 56 bytes into a block, leaving 8 for the length. With 55 pending, 1 byte of padding
    // fills the block (55 + 1 + 8 = 64). With 56 pending the length no longer fits, so 64 bytes of
    // padding run into a second block (56 + 64 + 8 = 128). That is the longest case and fills the
    // 72-byte array exactly.
    const std::size_t pad_size = (pending_size_ < 56 ? 56 : 120) - pending_size_;
    for (int i = 0; i < 8; ++i) {
        // The length goes in with its high byte first: 3 bytes of input are 24 bits, so the last
        // byte is 24 and the others 0.
        padding[pad_size + i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
    }
    // update counts the padding too, so the count of real input is saved and put back.
    const std::uint64_t total = total_bytes_;
    update(std::span<const std::uint8_t>(padding.data(), pad_size + 8));
    total_bytes_ = total;
    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : hash.finish()) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0f];
    }
    return hex;
}

}  // namespace tildra::test
