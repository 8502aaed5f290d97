// A transport wrapper for a process that collects a BMC's sensors over and over
// (an exporter's worker): within one collection each sensor's reading is asked
// of the BMC once, however many of the library's queries read it; a sensor's
// thresholds, which change when someone sets them, are asked again only after
// an interval; and a BMC that stops answering ends the collection at once
// instead of costing a session timeout per sensor.
//
//   vplatform::CollectionReuseOptions o;
//   o.thresholdInterval = std::chrono::seconds(300);
//   auto t = vplatform::withCollectionReuse(std::move(lan), o);
//   CollectionReuse *reuse = t.get();
//   vplatform::setTransport(std::move(t));
//   reuse->beginCollection();  // before each collection
//
// Only answers of completion code 0 are kept; any other Sensor/Event request (Set
// Sensor Thresholds, ...) drops the kept thresholds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "vplatform/vplatform.hpp"

namespace vplatform {

struct CollectionReuseOptions {
    std::chrono::seconds thresholdInterval{300};
    // Exchanges without an answer in a row after which the rest of the
    // collection fails without asking the BMC.
    unsigned failuresThatEndACollection = 2;
    // The monotonic clock; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

class VPLATFORM_API CollectionReuse : public Transport {
public:
    // Forgets the readings of the last collection and the failures counted in it.
    virtual void beginCollection() = 0;
    // Requests that reached the BMC so far.
    virtual uint64_t exchanges() const = 0;
};

VPLATFORM_API std::unique_ptr<CollectionReuse> withCollectionReuse(std::unique_ptr<Transport> inner,
                                                                   CollectionReuseOptions options);

}  // namespace vplatform
