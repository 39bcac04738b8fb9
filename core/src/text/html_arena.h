// The memory Gumbo builds a tree in: freed all at once with the tree, and
// kept per thread between parses.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <vector>

namespace ostrakon::text {

// Up to kRetainedBytes of a thread's arena blocks outlive the parse that
// used them and serve the next one. Fresh memory costs a page fault per
// page on first touch, and for a newsletter that was most of the parse
// time; a mail client sanitises message after message on the same thread.
class BlockPool {
 public:
  struct Block {
    unsigned char* data;
    std::size_t size;
  };

  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (const Block& b : kept_) std::free(b.data);
  }

  static BlockPool& of_this_thread() {
    thread_local BlockPool pool;
    return pool;
  }

  Block take(std::size_t size) {
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].size != size) continue;
      const Block b = kept_[i];
      kept_[i] = kept_.back();
      kept_.pop_back();
      bytes_ -= size;
      return b;
    }
    auto* data = static_cast<unsigned char*>(std::malloc(size));
    if (data == nullptr) throw std::bad_alloc();
    return {data, size};
  }

  void give_back(const Block& b) {
    if (bytes_ + b.size > kRetainedBytes) {
      std::free(b.data);
      return;
    }
    kept_.push_back(b);
    bytes_ += b.size;
  }

 private:
  // Enough for a megabyte of HTML; a 50 MB body still returns the rest.
  static constexpr std::size_t kRetainedBytes = 16 << 20;
  std::vector<Block> kept_;
  std::size_t bytes_ = 0;
};

// Hands Gumbo memory from blocks that grow geometrically and recycles freed
// pieces by size class; the destructor frees everything, so the tree needs
// no destroy. Gumbo makes hundreds of thousands of small allocations per
// megabyte of mail (names, short strings, nodes) and frees many of them
// again, so the classes are tight (8-byte steps for small pieces, quarter
// steps above) and the header is one word: the memory a parse touches is
// what it costs.
class HtmlArena {
 public:
  HtmlArena() = default;
  HtmlArena(const HtmlArena&) = delete;
  HtmlArena& operator=(const HtmlArena&) = delete;
  ~HtmlArena() {
    BlockPool& pool = BlockPool::of_this_thread();
    for (const BlockPool::Block& b : blocks_) pool.give_back(b);
    for (void* b : large_) std::free(b);
  }

  void* allocate(std::size_t size) {
    if (size > kLargest) return allocate_large(size);
    const std::size_t cls = class_of(size);
    unsigned char* payload = free_[cls];
    if (payload != nullptr) {
      free_[cls] = *reinterpret_cast<unsigned char**>(payload);
      return payload;
    }
    const std::size_t piece = kHeader + class_size(cls);
    if (left_ < piece) new_block(piece);
    unsigned char* raw = current_;
    current_ += piece;
    left_ -= piece;
    *reinterpret_cast<std::uint64_t*>(raw) = cls;
    return raw + kHeader;
  }

  void deallocate(void* p) {
    if (p == nullptr) return;
    auto* payload = static_cast<unsigned char*>(p);
    const std::uint64_t cls = *reinterpret_cast<std::uint64_t*>(payload - kHeader);
    if (cls == kLargeClass) {
      unsigned char* raw = payload - kLargeHeader;
      large_.erase(raw);
      std::free(raw);
      return;
    }
    // Gumbo often frees what it just allocated (a buffer it outgrew):
    // give that space straight back to the block.
    const std::size_t piece = kHeader + class_size(cls);
    if (payload + class_size(cls) == current_ && payload - kHeader >= block_start_) {
      current_ -= piece;
      left_ += piece;
      return;
    }
    *reinterpret_cast<unsigned char**>(payload) = free_[cls];
    free_[cls] = payload;
  }

  static void* gumbo_allocate(void* self, std::size_t size) {
    return static_cast<HtmlArena*>(self)->allocate(size);
  }
  static void gumbo_deallocate(void* self, void* p) {
    static_cast<HtmlArena*>(self)->deallocate(p);
  }

 private:
  // One word before each piece holds its class; pieces are multiples of 8
  // bytes, so every payload is 8-byte aligned, enough for Gumbo's structs.
  static constexpr std::size_t kHeader = 8;
  static constexpr std::size_t kSmallClasses = 32;  // 8 .. 256 bytes in 8-byte steps
  static constexpr std::size_t kSmallLimit = kSmallClasses * 8;
  static constexpr std::size_t kDoublings = 8;  // 256 .. 64 KiB in quarter steps
  static constexpr std::size_t kClasses = kSmallClasses + 4 * kDoublings;
  static constexpr std::size_t kLargest = kSmallLimit << kDoublings;
  static constexpr std::uint64_t kLargeClass = ~std::uint64_t{0};
  // Large pieces come from malloc with a 16-byte header, keeping its alignment.
  static constexpr std::size_t kLargeHeader = 16;
  // A short message needs a few kilobytes; a newsletter needs megabytes.
  // Doubling from a small first block serves both without touching (and,
  // under sanitizers, poisoning) memory a parse never uses.
  static constexpr std::size_t kFirstBlock = 16 << 10;
  static constexpr std::size_t kMaxBlock = 4 << 20;

  static std::size_t class_of(std::size_t size) {
    if (size <= kSmallLimit) return size == 0 ? 0 : (size - 1) / 8;
    const int bits = std::bit_width(size - 1);  // 2^(bits-1) < size <= 2^bits
    const std::size_t base = std::size_t{1} << (bits - 1);
    const std::size_t quarter = (size - base + base / 4 - 1) / (base / 4);  // 1..4
    return kSmallClasses + (static_cast<std::size_t>(bits) - 9) * 4 + (quarter - 1);
  }

  static std::size_t class_size(std::size_t cls) {
    if (cls < kSmallClasses) return (cls + 1) * 8;
    const std::size_t step = cls - kSmallClasses;
    const std::size_t base = kSmallLimit << (step / 4);
    return base + (step % 4 + 1) * (base / 4);
  }

  // Kept out of line, so that the common path stays a few instructions.
  [[gnu::noinline]] void* allocate_large(std::size_t size) {
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kLargeHeader));
    if (raw == nullptr) throw std::bad_alloc();
    large_.insert(raw);
    unsigned char* payload = raw + kLargeHeader;
    *reinterpret_cast<std::uint64_t*>(payload - kHeader) = kLargeClass;
    return payload;
  }

  [[gnu::noinline]] void new_block(std::size_t piece) {
    next_block_ = std::max(next_block_, piece);
    // Only block sizes of the doubling series (or an outsized piece's own
    // size) are ever asked for, so kept blocks match the next parse's.
    const BlockPool::Block block = BlockPool::of_this_thread().take(next_block_);
    try {
      blocks_.push_back(block);
    } catch (...) {
      std::free(block.data);
      throw;
    }
    current_ = block.data;
    block_start_ = current_;
    left_ = next_block_;
    next_block_ = std::min(next_block_ * 2, kMaxBlock);
  }

  std::vector<BlockPool::Block> blocks_;
  std::unordered_set<void*> large_;
  unsigned char* free_[kClasses] = {};
  unsigned char* block_start_ = nullptr;
  unsigned char* current_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = kFirstBlock;
};

}  // namespace ostrakon::text
