// One request line on the control socket.
#include "FuzzInput.h"
#include "app/commands/Commands.h"
#include "control/ControlProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  static const control::Vocabulary vocabulary = commands::vocabulary();
  const std::optional<control::Request> request = control::parseRequest(fuzz::bytes(data, size), vocabulary);
  if (!request) return 0;
  // The agent's own line for a request is read as that request.
  fuzz::require(control::parseRequest(control::requestLine(*request).chopped(1), vocabulary) == request,
                "a request's own line reads as it");
  fuzz::require((vocabulary.value(request->command) == control::Payload::patterns) != request->patterns.isEmpty(),
                "patterns come exactly with the commands that take them");
  // Said twice, the command key makes the line say two things: refused.
  const QByteArray line = fuzz::bytes(data, size);
  const qsizetype end = line.lastIndexOf('}');
  const QByteArray twice = line.left(end) + R"(,"command":"quit")" + line.mid(end);
  fuzz::require(!control::parseRequest(twice, vocabulary), "a repeated key is refused");
  return 0;
}
