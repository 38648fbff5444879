#pragma once
// The bridge's answers: a status, the JSON envelope and, once the request signature was verified,
// the response signature over "response:<status>", the request nonce and the body bytes.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::mcp {

struct BridgeAnswer {
  unsigned status = 200;
  std::string body;
  std::optional<std::string> signature;  // X-Orvelle-Signature
};

// The signing pair of an answer: the grant's secret and the request nonce.
struct AnswerSigner {
  std::string secret;
  std::string nonce;
};

// `value` as compact JSON (keys sorted), signed when `signer` is given; "{}" when it cannot be
// serialised.
BridgeAnswer mcp_json_response(unsigned status, const nlohmann::json& value,
                               const std::optional<AnswerSigner>& signer);

// The unsigned refusal {"error": message, "ok": false}.
BridgeAnswer mcp_error_response(unsigned status, std::string_view message);

// The signed failure and success envelopes.
BridgeAnswer mcp_signed_error(unsigned status, std::string_view message,
                              const AnswerSigner& signer);
BridgeAnswer mcp_signed_result(const nlohmann::json& result, const AnswerSigner& signer);

}  // namespace orvelle::mcp
