#pragma once

#include <boost/json/memory_resource.hpp>

#include <cstddef>
#include <vector>

namespace penwise::platform {

// Memory for one large parsed JSON tree: handed out from chunks in order and given back all at
// once when the arena goes. A tree of a million values then costs no allocation call per value,
// and its destruction no walk over them. The chunks stay below the allocator's mapping threshold,
// so the next tree reuses memory the heap already holds instead of touching fresh pages.
class JsonArena final : public boost::json::memory_resource {
 public:
  JsonArena() = default;
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  ~JsonArena() override;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override;

  // Chunks double from the first size to the largest, which stays well below the 32 MiB from which
  // blocks are mapped afresh (see memory.cpp): a small text costs a small chunk.
  static constexpr std::size_t kFirstChunkBytes = std::size_t{4} << 10;
  static constexpr std::size_t kLargestChunkBytes = std::size_t{1} << 20;

  std::vector<void*> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t chunk_bytes_ = kFirstChunkBytes;
};

}  // namespace penwise::platform

template <>
struct boost::json::is_deallocate_trivial<penwise::platform::JsonArena> : std::true_type {};
