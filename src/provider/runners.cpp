#include "provider/runners.hpp"

namespace sorvane::provider {

using claude_cli::Error;
using claude_cli::ErrorKind;

namespace {
Error cancelled_error() { return Error{ErrorKind::Cancelled, "cancelled", std::nullopt}; }
}  // namespace

void UnavailableClaude::translate(const prompt::TranslateRequest&, const EventSink& on_event,
                                  std::uint64_t request_id, const std::optional<std::string>&) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.erase(request_id)) {
      on_event(cancelled_error());
      return;
    }
  }
  on_event(Error{ErrorKind::NotInstalled, "Claude Code is not installed", std::nullopt});
}

void UnavailableClaude::cancel(std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  cancelled_.insert(request_id);
}

void UnavailableCodex::translate(const std::string&, const prompt::TranslateRequest&, const EventSink& on_event,
                                 CancelReceiver cancel) {
  if (cancel.woken()) {
    on_event(cancelled_error());
    return;
  }
  on_event(Error{ErrorKind::NotInstalled, "Codex is not installed", std::nullopt});
}

}  // namespace sorvane::provider
