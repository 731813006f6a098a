#pragma once

// What one completion exchange reached: whether the request went out, the status that came back
// and the billing record read so far. The exchange writes it as it goes; the generation flow
// reads it afterwards, also when its deadline dropped the exchange halfway, so the report is
// shared and guarded by its own mutex.

#include <boost/json/object.hpp>

#include <cstdint>
#include <mutex>
#include <optional>

namespace penwise {

struct ExchangeProgress {
  bool dispatched = false;
  std::optional<std::uint16_t> http_status;
  std::optional<boost::json::object> billing;  // a `GatewayBilling`
};

class ExchangeReport {
 public:
  void mark_dispatched() {
    std::lock_guard lock(mutex_);
    progress_.dispatched = true;
  }
  void record_status(std::uint16_t status) {
    std::lock_guard lock(mutex_);
    progress_.http_status = status;
  }
  // A later record replaces an earlier one.
  void record_billing(boost::json::object billing) {
    std::lock_guard lock(mutex_);
    progress_.billing = std::move(billing);
  }
  ExchangeProgress read() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  ExchangeProgress progress_;
};

}  // namespace penwise
