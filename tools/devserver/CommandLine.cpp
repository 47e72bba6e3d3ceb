/*
 * Turns the program's arguments into a CommandLine value: an action with the options or the
 * submission it needs. parse() looks at the first word; approve, submit or state sends the rest to
 * parseSubcommand(), anything else sends the whole list to parseServe(). Both walk the list by
 * index and use valueAfter() to step over an option's value. What cannot be understood is thrown
 * as a UsageError, so no half-checked value is returned.
 */
#include "devserver/CommandLine.h"

#include <charconv>
#include <cmath>

namespace devserver {
namespace {

constexpr auto kDefaultServer = "http://127.0.0.1:3873";
constexpr auto kMissingValue = "missing value for ";
constexpr auto kUnknownOption = "unknown option ";
constexpr auto kBadNumber = "not a valid number for ";
constexpr auto kVersionsTogether = "--latest-version, --minimum-version and --download-url go together";
constexpr auto kTlsTogether = "--tls-cert and --tls-key go together";
constexpr auto kSubmitNeeds = "submit needs a FILE and --printer NAME";
constexpr auto kTooManyFiles = "submit takes one FILE";

// The value after option `index`; moves `index` onto it.
std::string valueAfter(const std::vector<std::string>& list, std::size_t& index) {
  if (index + 1 >= list.size()) throw CommandLine::UsageError(kMissingValue + list[index]);
  // Moving the caller's index keeps its loop from reading the value as an option. The word is
  // taken as it stands, even if it starts with "--".
  return list[++index];
}

template <typename Number>
Number number(const std::string& option, const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must reach to the end of the text, so "80x" is refused, as are "+80", " 80" and a
  // number too large for the type.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw CommandLine::UsageError(kBadNumber + option);
  }
  return value;
}

std::chrono::milliseconds seconds(const std::string& option, const std::string& text) {
  const double value = number<double>(option, text);
  // Written as a negation so that "nan", which from_chars accepts, fails it too. The bound is 365
  // days, or 31536000 seconds; 1.5 becomes 1500 ms and 0.0004 rounds to 0.
  if (!(value >= 0 && value <= 86400.0 * 365)) throw CommandLine::UsageError(kBadNumber + option);
  return std::chrono::milliseconds(std::llround(value * 1000));
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments, const std::string& environmentServer) {
  CommandLine line;
  line.server = environmentServer.empty() ? kDefaultServer : environmentServer;
  const std::string first = arguments.empty() ? std::string() : arguments.front();
  if (first == "approve" || first == "submit" || first == "state") {
    line.action = first == "approve" ? Action::approve : first == "submit" ? Action::submit : Action::state;
    line.parseSubcommand({arguments.begin() + 1, arguments.end()});
  } else {
    // Set before parsing, because --quiet turns it off again.
    line.options.logRequests = true;
    line.parseServe(arguments);
  }
  return line;
}

void CommandLine::parseServe(const std::vector<std::string>& list) {
  AppVersionAnswer version;
  TlsFiles tls;
  for (std::size_t index = 0; index < list.size(); ++index) {
    // Refers to the word, not the index, so it still names the option after value() has moved on.
    const std::string& option = list[index];
    const auto value = [&] { return valueAfter(list, index); };
    if (option == "--help" || option == "-h") {
      action = Action::help;
    } else if (option == "--bind") {
      options.bind = value();
    } else if (option == "--port") {
      const int port = number<int>(option, value());
      // 0 is allowed and makes DevServer bind any free port.
      if (port < 0 || port > 65535) throw UsageError(kBadNumber + option);
      options.port = port;
    } else if (option == "--link-lifetime") {
      options.linkLifetime = seconds(option, value());
    } else if (option == "--max-hold") {
      options.maxHold = seconds(option, value());
    } else if (option == "--latest-version") {
      version.latestVersion = value();
    } else if (option == "--minimum-version") {
      version.minimumVersion = value();
    } else if (option == "--download-url") {
      version.downloadUrl = value();
    } else if (option == "--release-notes") {
      version.releaseNotes = value();
    } else if (option == "--job-ids") {
      options.jobIdFile = value();
    } else if (option == "--tls-cert") {
      tls.certificate = value();
    } else if (option == "--tls-key") {
      tls.key = value();
    } else if (option == "--quiet") {
      options.logRequests = false;
    } else {
      throw UsageError(kUnknownOption + option);
    }
  }
  // Counts how many of the three are filled: three set the answer, none leaves it unset, one or
  // two are refused. Release notes alone are refused too, and an empty value counts as not given.
  const int given = !version.latestVersion.empty() + !version.minimumVersion.empty() + !version.downloadUrl.empty();
  if (given == 3) {
    options.appVersion = version;
  } else if (given != 0 || version.releaseNotes) {
    throw UsageError(kVersionsTogether);
  }
  if (tls.certificate.empty() != tls.key.empty()) throw UsageError(kTlsTogether);
  if (!tls.certificate.empty()) options.tls = tls;
}

void CommandLine::parseSubcommand(const std::vector<std::string>& list) {
  for (std::size_t index = 0; index < list.size(); ++index) {
    const std::string& option = list[index];
    const auto value = [&] { return valueAfter(list, index); };
    if (option == "--server") {
      server = value();
    } else if (action == Action::submit && option == "--printer") {
      submission.printer = value();
    } else if (action == Action::submit && option == "--title") {
      submission.title = value();
    } else if (action == Action::submit && option == "--copies") {
      submission.copies = number<long long>(option, value());
    } else if (action == Action::submit && option == "--device") {
      submission.deviceId = value();
    } else if (action == Action::submit && !option.starts_with("--")) {
      if (!submission.file.empty()) throw UsageError(kTooManyFiles);
      submission.file = option;
    } else {
      // Submit's own options end up here too under approve or state.
      throw UsageError(kUnknownOption + option);
    }
  }
  // Checked after the loop because FILE and --printer may come in any order.
  if (action == Action::submit && (submission.file.empty() || submission.printer.empty())) {
    throw UsageError(kSubmitNeeds);
  }
}

}  // namespace devserver
