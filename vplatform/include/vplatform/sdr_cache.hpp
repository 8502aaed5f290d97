// A file cache of a BMC's SDR repository across runs, as a transport wrapper.
//
// The library reads the whole repository in every process, record by record with
// fresh reservations. The wrapper checks its cached copy once per run with one Get
// SDR Repository Info (record count, addition and erase timestamps) and one Get
// Device ID (device ID, manufacturer, product), and then answers Get SDR Repository
// Info, Reserve SDR Repository and Get SDR itself. When the copy is missing, stale
// or damaged, the repository is read ahead at the BMC's largest read, answers the
// run and is written as the new copy; a BMC that refuses that gets the library's
// own requests, and the records that its walk reads are written once it reaches
// the last record.
//
//   vplatform::SdrCacheOptions cache;
//   cache.path = vplatform::sdrCachePath(vplatform::defaultSdrCacheDirectory(), "10.0.0.5:623");
//   cache.identity = "10.0.0.5:623";
//   vplatform::setTransport(vplatform::withSdrCache(std::move(lan), cache));
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vplatform/vplatform.hpp"

namespace vplatform {

struct SdrCacheOptions {
    std::string path;      // the cache file; its directory is created private (0700)
    std::string identity;  // who the BMC is to the user ("host:port"); kept in the file
    // Told what the cache did: "hit PATH", "miss PATH (reason)", "written PATH", ...
    std::function<void(const std::string &)> note;
};

// $XDG_CACHE_HOME/gsensor, else $HOME/.cache/gsensor; "" when neither is set.
VPLATFORM_API std::string defaultSdrCacheDirectory();
// DIRECTORY/sdr-IDENTITY.cache with the identity reduced to [A-Za-z0-9._-].
VPLATFORM_API std::string sdrCachePath(const std::string &directory, const std::string &identity);
// Removes a cache file; true when none is left.
VPLATFORM_API bool removeSdrCache(const std::string &path);

// Wraps `inner` with the cache. When the run has no usable copy, the whole
// repository is read ahead with one reservation and reads of the largest size
// the BMC accepts, and the library's requests are answered from that; a BMC that
// does not allow it gets the library's own requests. An empty `path` keeps the
// copy in memory only. After the library's walk reaches the last record, its
// next Get SDR Repository Info is asked of the BMC, and a changed repository is
// read again. Requests other than the three SDR reads pass
// unchanged; a request that changes the repository drops the cache file.
VPLATFORM_API std::unique_ptr<Transport> withSdrCache(std::unique_ptr<Transport> inner,
                                                      SdrCacheOptions options);

}  // namespace vplatform
