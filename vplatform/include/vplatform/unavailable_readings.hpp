// Get Sensor Reading answers that say "no reading", given again without a round
// trip when the same request follows at once, as a transport wrapper.
//
// A BMC updates a sensor's reading at its scan interval. An answer that says the
// sensor is not scanned, or that its reading is unavailable, is what the BMC
// repeats when it is asked again right away; a caller that retries such a sensor
// at once would only pay a LAN round trip per attempt for the same bytes. The
// wrapper keeps the last such answer (completion code 0, answer byte 2 with
// scanning disabled or reading unavailable) for its target (owner or bridge,
// LUN, sensor number) and gives it to an identical Get Sensor Reading request
// that comes next, within a short window after the BMC answered. Any other
// request, any other answer, or the end of the window forgets it, so a reading
// that is available is always asked afresh and nothing that may change the
// BMC's state comes between the answer and its reuse.
//
//   vplatform::UnavailableReadingOptions repeat;  // 250 ms, the monotonic clock
//   vplatform::setTransport(vplatform::withUnavailableReadingReuse(std::move(lan), repeat));
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "vplatform/vplatform.hpp"

namespace vplatform {

struct UnavailableReadingOptions {
    // How long after the BMC's answer an identical request is given that answer.
    std::chrono::milliseconds window{250};
    // The monotonic clock; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Wraps `inner`; every request other than such a repeated reading passes unchanged.
VPLATFORM_API std::unique_ptr<Transport> withUnavailableReadingReuse(
    std::unique_ptr<Transport> inner, UnavailableReadingOptions options);

}  // namespace vplatform
