#pragma once
// Failed answers of the HTTP APIs and transport errors, as an error kind and a message.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "provider/events.hpp"
#include "provider/http_api/api.hpp"
#include "provider/runners.hpp"

namespace sorvane::provider::http_api {

// JSON from a server, refused when it nests deeper than 64 levels or does not parse.
std::optional<nlohmann::json> parse_json(std::string_view text);

// The kind and message of an answer with a status outside 2xx.
Failure classify(Api api, std::uint16_t status, std::string_view body);
// The kind and message of a transport error.
Failure network(net::TransportError error);
// The string `error.type` of a JSON body.
std::optional<std::string> error_type(std::string_view body);

}  // namespace sorvane::provider::http_api
