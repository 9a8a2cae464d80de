#include "runner/case/evidence_request.h"

#include <utility>

namespace nk {
namespace {

// Written once before the case threads start, which makes it visible to
// them; only read afterwards.
EvidenceRequest& the_request() {
    static EvidenceRequest request;
    return request;
}

}  // namespace

void request_evidence(EvidenceRequest request) { the_request() = std::move(request); }

const EvidenceRequest& evidence_request() { return the_request(); }

}  // namespace nk
