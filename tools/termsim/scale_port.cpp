/*
 * Counts and answers requests found in the stream sent to a simulated scale: bytes accumulate in
 * pending_, each complete request is cut out and answered in turn, and the tail kept is shorter
 * than the request.
 */
#include "termsim/scale_port.h"

namespace zevo::termsim {

ScalePort::ScalePort(Bytes request, std::function<Bytes()> answer)
    : request_(std::move(request)), answer_(std::move(answer)) {}

Bytes ScalePort::Feed(const Bytes& data) {
  Bytes out;
  if (request_.empty()) {
    ++requests_;
    return answer_ ? answer_() : Bytes();
  }
  pending_ += data;
  size_t pos;
  while ((pos = pending_.find(request_)) != Bytes::npos) {
    pending_.erase(0, pos + request_.size());
    ++requests_;
    if (answer_) out += answer_();
  }
  // Keep only what could still be the start of a request.
  if (pending_.size() >= request_.size())
    pending_.erase(0, pending_.size() - (request_.size() - 1));
  return out;
}

}  // namespace zevo::termsim
