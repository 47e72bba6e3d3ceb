#include "printing/Destinations.h"

#include <QLatin1StringView>
#include <algorithm>
#include <string_view>
#include <variant>

#include "printing/ConnectionKinds.h"
#include "printing/ToolArguments.h"
#include "support/Text.h"

namespace sendora::printerparsing {
namespace {

constexpr auto kStateUnavailable = "Printer state unavailable";
// The reason of a queue that refuses jobs, in lp's own words.
constexpr auto kNotAcceptingJobs = "Not accepting jobs";
constexpr auto kErrorPrefix = QLatin1StringView("lpstat:");

// Built once for the same reason as the state texts.
const QString& stateUnavailable() {
  static const QString text{kStateUnavailable};
  return text;
}

// Whether the printer that `record`, found on the network, stands for also
// has a queue among `queueAddresses` (the device addresses of the queues):
// by the same address, or by the same DNS-SD name, as when a person made a
// queue for it with their desktop's printer settings.
bool hasQueue(const DestinationRecord& record, const QList<QStringView>& queueAddresses) {
  const std::optional<QString> name = announcedName(record.deviceUri);
  return std::any_of(queueAddresses.begin(), queueAddresses.end(), [&](QStringView address) {
    return address == record.deviceUri || (name && announcedName(address) == name);
  });
}

// A name that would read as an option is no queue of ours: no job can name
// it, and no tool is ever handed it.
bool isValidName(QStringView name) {
  return !name.isEmpty() && name.size() <= text::kContractedLength &&
         std::none_of(name.begin(), name.end(), text::isWhitespaceOrLineBreak) && !name.startsWith(kErrorPrefix) &&
         !readsAsOption(name);
}

// Unicode scalar values after canonical composition, so that a name spelled
// with combining marks sorts with its composed twin. Below U+0300 no
// character composes with another and each UTF-16 unit is a scalar value,
// so a name of such characters is its own key and needs none built.
using SortKey = std::variant<std::u16string_view, QList<uint>>;

SortKey sortKey(QStringView name) {
  const bool composed = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x300; });
  if (composed) return std::u16string_view(name.utf16(), name.size());
  return name.toString().normalized(QString::NormalizationForm_C).toUcs4();
}

bool isBefore(const SortKey& left, const SortKey& right) {
  const auto* leftUnits = std::get_if<std::u16string_view>(&left);
  const auto* rightUnits = std::get_if<std::u16string_view>(&right);
  if (leftUnits != nullptr && rightUnits != nullptr) return *leftUnits < *rightUnits;
  return std::visit(
      [](const auto& leftValues, const auto& rightValues) {
        return std::lexicographical_compare(leftValues.begin(), leftValues.end(), rightValues.begin(),
                                            rightValues.end(), [](uint l, uint r) { return l < r; });
      },
      left, right);
}

}  // namespace

const StateTexts& StateTexts::shared() {
  static const StateTexts texts;
  return texts;
}

LocalPrinter Destination::built() const {
  const QString builtName = name.toString();
  QStringView shownName = description;
  QStringView model = makeModel.value_or(QStringView());
  QStringView address = device;
  if (record != nullptr) {
    if (shownName.isEmpty()) shownName = record->info;
    if (model.isEmpty()) model = record->makeModel;
    if (address.isEmpty()) address = record->deviceUri;
  }
  return LocalPrinter{builtName,
                      shownName.isEmpty() ? builtName : text::contractString(shownName.toString()),
                      isDefault,
                      *state,
                      text::contractString(model.toString()),
                      stateReason,
                      connection(address)};
}

Destinations::Destinations(QStringView queues, std::optional<QStringView> defaultName) {
  const qsizetype lineCount = std::count_if(queues.begin(), queues.end(), text::isLineBreak) + 1;
  destinations_.reserve(lineCount);
  indexByName_.reserve(lineCount);
  text::forEachLine(queues, [&](QStringView line) {
    const QStringView name = text::trimmedOfWhitespaceAndLineBreaks(line);
    if (!isValidName(name) || indexByName_.contains(name)) return;
    indexByName_.insert(name, qsizetype(destinations_.size()));
    destinations_.push_back(Destination{.name = name,
                                        .isDefault = defaultName == name,
                                        .state = &StateTexts::shared().problem,
                                        .stateReason = stateUnavailable(),
                                        .description = {},
                                        .makeModel = std::nullopt,
                                        .device = {},
                                        .isDescribed = false,
                                        .record = nullptr,
                                        .isDuplicate = false});
  });
}

Destination* Destinations::find(QStringView name) {
  const auto found = indexByName_.constFind(name);
  return found == indexByName_.constEnd() ? nullptr : &destinations_[*found];
}

// A printer CUPS found on the network has no status block, and is ready to
// print to: CUPS makes a queue for it when a job comes. A queue that refuses
// jobs says so only in its record (lpstat shows its owner's words, or none).
void Destinations::readRecords(const DestinationRecords& records) {
  if (records.isEmpty()) return;
  QList<QStringView> queueAddresses;
  for (const DestinationRecord& record : records) {
    if (record.isQueue && !record.deviceUri.isEmpty()) queueAddresses.append(record.deviceUri);
  }
  const StateTexts& texts = StateTexts::shared();
  static const QString notAccepting{kNotAcceptingJobs};
  for (auto found = records.constBegin(); found != records.constEnd(); ++found) {
    Destination* destination = find(found.key());
    if (destination == nullptr) continue;
    destination->record = &*found;
    if (found->isQueue && !found->isAcceptingJobs) {
      destination->state = &texts.problem;
      destination->stateReason = notAccepting;
    } else if (!found->isQueue && !destination->isDescribed) {
      destination->state = &texts.idle;
      destination->stateReason.clear();
      destination->isDuplicate = hasQueue(*found, queueAddresses);
    }
  }
}

// Each key is built once, not once per comparison.
QList<LocalPrinter> Destinations::sortedDefaultFirst() const {
  std::vector<SortKey> keys;
  keys.reserve(destinations_.size());
  for (const Destination& destination : destinations_) keys.push_back(sortKey(destination.name));
  std::vector<std::size_t> order;
  order.reserve(destinations_.size());
  for (std::size_t index = 0; index < destinations_.size(); ++index) {
    if (!destinations_[index].isDuplicate) order.push_back(index);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    const bool leftIsDefault = destinations_[left].isDefault;
    if (leftIsDefault != destinations_[right].isDefault) return leftIsDefault;
    return isBefore(keys[left], keys[right]);
  });
  QList<LocalPrinter> printers;
  printers.reserve(qsizetype(order.size()));
  for (const std::size_t index : order) printers.append(destinations_[index].built());
  return printers;
}

}  // namespace sendora::printerparsing
