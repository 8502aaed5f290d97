// Internal contract between the parts of the platform library: the installed
// server, scripted results and the call log. All functions are thread-safe; none
// holds a lock while it returns to the caller, so a component may call back into
// libgsensor (the sensor service does) without deadlock.
#pragma once

#include <optional>
#include <string>

#include "vplatform/vplatform.hpp"

namespace vplatform::detail {

// Runs `f(VirtualServer&)` under the platform lock and returns its result.
// Never call into libgsensor or another platform entry point from inside `f`.
template <typename F>
auto withServer(F &&f) -> decltype(f(std::declval<VirtualServer &>()));

// Takes the next scripted result queued for `fn`, if any.
std::optional<int> takeScriptedResult(const std::string &fn);

// Appends to the call log.
void log(Call call);

// The hook of onAttach, or an empty function.
AttachHook attachHook();

}  // namespace vplatform::detail

#include "platform_state_impl.hpp"
