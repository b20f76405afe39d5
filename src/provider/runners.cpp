#include "provider/runners.hpp"

namespace sorvane::provider {

using claude_cli::Error;
using claude_cli::ErrorKind;

namespace {
Error cancelled_error() { return Error{ErrorKind::Cancelled, "cancelled", std::nullopt}; }
}  // namespace

void UnavailableApis::translate(const prompt::TranslateRequest&, const std::string&, const std::string&,
                                http_api::Api api, const EventSink& on_event, CancelReceiver cancel) {
  if (cancel.woken()) {
    on_event(cancelled_error());
    return;
  }
  on_event(Error{ErrorKind::Network, std::string(http_api::name(api)) + " cannot be reached from this build",
                 std::nullopt});
}

std::expected<std::vector<std::string>, Failure> UnavailableApis::list_models(http_api::Api api, const std::string&) {
  return std::unexpected(
      Failure{ErrorKind::Network, std::string(http_api::name(api)) + " cannot be reached from this build"});
}

}  // namespace sorvane::provider
