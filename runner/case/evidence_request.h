// What a failing case leaves for its author beyond its failure record, as
// the run control asks for it once before any case starts: the transcript
// of the case's kiv runs at the end of its record, and a folder in which
// each failing case keeps its home, transcript and replay script. The
// fixtures, which record the runs, read it.
#pragma once

#include <string>

namespace nk {

struct EvidenceRequest {
    bool transcript = false;
    std::string keep_dir;  // empty: nothing is kept
};

// Called by the run control before any case runs; read by cases' threads.
void request_evidence(EvidenceRequest request);
const EvidenceRequest& evidence_request();

}  // namespace nk
