/*
 * Turns a status and a JSON value into the answer to send. The error and result helpers only build
 * the envelope; mcp_json_response serialises it first and then signs that exact text.
 */
#include "mcp/bridge/wire.h"

#include "base/json_text.h"
#include "mcp/bridge/signing.h"

namespace orvelle::mcp {

BridgeAnswer mcp_json_response(unsigned status, const nlohmann::json& value,
                               const std::optional<AnswerSigner>& signer) {
  BridgeAnswer answer;
  answer.status = status;
  try {
    answer.body = base::json_text(value);
  } catch (const std::exception&) {
    // The status is kept, and a signed answer then covers this replacement body.
    answer.body = "{}";
  }
  if (signer) {
    // The status is part of the signed message, as in "response:409", so it cannot be changed
    // without breaking the signature. The body must not be altered after this step either.
    answer.signature = mcp_sign_message(signer->secret, "response:" + std::to_string(status),
                                        signer->nonce, answer.body);
  }
  return answer;
}

BridgeAnswer mcp_error_response(unsigned status, std::string_view message) {
  return mcp_json_response(status, {{"error", message}, {"ok", false}}, std::nullopt);
}

BridgeAnswer mcp_signed_error(unsigned status, std::string_view message,
                              const AnswerSigner& signer) {
  return mcp_json_response(status, {{"error", message}, {"ok", false}}, signer);
}

BridgeAnswer mcp_signed_result(const nlohmann::json& result, const AnswerSigner& signer) {
  return mcp_json_response(200, {{"ok", true}, {"result", result}}, signer);
}

}  // namespace orvelle::mcp
