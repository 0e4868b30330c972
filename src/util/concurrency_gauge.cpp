#include "util/concurrency_gauge.hpp"

#include <algorithm>

namespace zelko {

ConcurrencyGauge::ConcurrencyGauge(std::size_t start, std::size_t most)
    : limit_(std::max<std::size_t>(1, std::min(start, most))), most_(std::max<std::size_t>(1, most)) {}

void ConcurrencyGauge::on_answer(Duration took, std::size_t in_flight) {
  took = std::max(took, Duration(1));
  fastest_ = std::min(fastest_, took);
  total_ += took;
  busiest_ = std::max(busiest_, in_flight);
  if (++answers_ < limit_) return;

  const double mean = static_cast<double>(total_.count()) / static_cast<double>(answers_);
  const double window = static_cast<double>(limit_);
  const double queued = window * (1.0 - static_cast<double>(fastest_.count()) / mean);
  // A round that never filled the window says nothing of a larger one: the job had no more
  // to send (the listing was behind), so the window is not opened on its account.
  const bool filled = busiest_ >= limit_;
  if (queued < GROW_BELOW) {
    if (filled) {
      const bool doubling = opening_ && queued < DOUBLE_BELOW;
      limit_ = std::min(most_, doubling ? limit_ * 2 : limit_ + 1);
    }
    if (queued >= DOUBLE_BELOW) opening_ = false;
  } else {
    opening_ = false;
    if (queued > SHRINK_ABOVE && limit_ > 1) --limit_;
  }
  answers_ = 0;
  total_ = Duration(0);
  busiest_ = 0;
}

}  // namespace zelko
