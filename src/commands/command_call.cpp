/*
 * Delivers the first answer and drops later ones, even from racing threads, and rejects the call
 * when its responder dies unanswered.
 */
#include "commands/command_call.h"

namespace orvelle::commands {

Responder::~Responder() {
  if (state_ && !state_->answered.load()) answer(false, "The command ended without an answer.");
}

void Responder::answer(bool ok, std::string text) {
  if (!state_) return;
  bool expected = false;
  if (!state_->answered.compare_exchange_strong(expected, true)) return;
  if (state_->deliver) state_->deliver(ok, std::move(text));
}

}  // namespace orvelle::commands
