#pragma once

// A one-permit gate: the second taker is refused at once instead of waiting, which is how every
// "one operation of a kind at a time" rule of the program is enforced.

#include <atomic>
#include <optional>
#include <utility>

namespace penwise::base {

class Gate {
 public:
  // Releases the gate when destroyed. The gate must outlive its permit.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class Gate;
    explicit Permit(Gate* gate) : gate_(gate) {}
    void release() {
      if (gate_) gate_->taken_.store(false, std::memory_order_release);
      gate_ = nullptr;
    }
    Gate* gate_;
  };

  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  std::optional<Permit> try_acquire() {
    if (taken_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
    return Permit(this);
  }

  bool busy() const { return taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace penwise::base
