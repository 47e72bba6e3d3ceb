// One request line on the control socket.
#include "FuzzInput.h"
#include "control/ControlProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sendora;
  const std::optional<control::Command> command = control::parseRequest(fuzz::bytes(data, size));
  if (!command) return 0;
  // The agent's own request for a command is read as that command.
  fuzz::require(control::parseRequest(control::requestLine(*command).chopped(1)) == command,
                "a command's own request names it");
  // Said twice, the command key makes the line say two things: refused.
  const QByteArray line = fuzz::bytes(data, size);
  const qsizetype end = line.lastIndexOf('}');
  const QByteArray twice = line.left(end) + R"(,"command":"quit")" + line.mid(end);
  fuzz::require(!control::parseRequest(twice), "a repeated key is refused");
  return 0;
}
