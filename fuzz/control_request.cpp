// One request line on the control socket.
#include "FuzzInput.h"
#include "control/ControlProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  const std::optional<control::Request> request = control::parseRequest(fuzz::bytes(data, size));
  if (!request) return 0;
  // The agent's own line for a request is read as that request.
  fuzz::require(control::parseRequest(control::requestLine(*request).chopped(1)) == request,
                "a request's own line reads as it");
  fuzz::require(control::takesPatterns(request->command) != request->patterns.isEmpty(),
                "patterns come exactly with share and unshare");
  // Said twice, the command key makes the line say two things: refused.
  const QByteArray line = fuzz::bytes(data, size);
  const qsizetype end = line.lastIndexOf('}');
  const QByteArray twice = line.left(end) + R"(,"command":"quit")" + line.mid(end);
  fuzz::require(!control::parseRequest(twice), "a repeated key is refused");
  return 0;
}
