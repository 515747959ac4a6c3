#pragma once

// One generation against the worker: submit the request, poll the job, fetch the clip, take the WAV
// out of the reply and cut sound effects back to the asked length. The client runs it on its worker
// thread with its configuration (port already moved to the chosen backend's).

#include <string>
#include <string_view>

#include "audio/syna/syna_records.h"

namespace velmor {

namespace platform {
class ReceiveCanceller;
}

// The job's length clamped to its kind's range.
float clampedSeconds(const SynaJob& job);
// The length sent to the worker: at least the shortest the model produces well.
float sentSeconds(const SynaJob& job);

// The /synth body: no white space, keys in the worker's fixed order.
std::string buildSynthRequestBody(const SynaConfig& config, const SynaJob& job);

// A job id may go into a request line as it is only when it is printable ASCII without blanks,
// '#' or '&'; anything else would change the request's meaning.
bool isUsableJobId(std::string_view id);

// Never throws: every outcome, with whether it is worth retrying, is in the result.
SynaGenerationResult runSynthExchange(const SynaConfig& config, const SynaJob& job,
                                      const platform::ReceiveCanceller* canceller = nullptr);

}  // namespace velmor
