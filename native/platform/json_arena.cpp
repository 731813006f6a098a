#include "platform/json_arena.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace penwise::platform {

namespace {

void* allocate_block(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

JsonArena::~JsonArena() {
  for (void* block : blocks_) std::free(block);
}

void* JsonArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* at = next_;
  if (std::align(alignment, bytes, at, left_) == nullptr) {
    // Room in the list first, so that no block is allocated without its place to be freed from.
    blocks_.reserve(blocks_.size() + 1);
    // A request too large to share a chunk gets a block of its own; the current chunk stays open.
    if (bytes > kLargestChunkBytes / 4) {
      blocks_.push_back(allocate_block(bytes + alignment));
      void* own = blocks_.back();
      std::size_t room = bytes + alignment;
      return std::align(alignment, bytes, own, room);
    }
    while (chunk_bytes_ < bytes + alignment) chunk_bytes_ *= 2;
    blocks_.push_back(allocate_block(chunk_bytes_));
    at = blocks_.back();
    left_ = chunk_bytes_;
    std::align(alignment, bytes, at, left_);
    chunk_bytes_ = std::min(chunk_bytes_ * 2, kLargestChunkBytes);
  }
  next_ = static_cast<std::byte*>(at) + bytes;
  left_ -= bytes;
  return at;
}

void JsonArena::do_deallocate(void*, std::size_t, std::size_t) {}

bool JsonArena::do_is_equal(const boost::json::memory_resource& other) const noexcept { return this == &other; }

}  // namespace penwise::platform
