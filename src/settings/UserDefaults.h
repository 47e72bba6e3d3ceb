#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

#include "support/Clock.h"
#include "support/Completion.h"
#include "support/FileLock.h"
#include "support/PosixClock.h"
#include "support/TaskHandle.h"

namespace sendora {

// The user's preferences: one JSON object of typed values in one file. The
// file is read when the store is made and again, under an advisory lock on a
// lock file beside it, before every write, which merges the values written
// by key into what the file holds then: no change another process made
// meanwhile is lost. A file that cannot be read or is not a JSON object
// reads as empty, with its fault, and is never overwritten: writes are
// refused until it is mended or moved away. Changes take their turn in the
// order asked; one waits for a lock that another program holds on the
// event loop, which runs on meanwhile. Main thread only.
class UserDefaults {
 public:
  // The largest file read, and written: a few settings never come near it.
  static constexpr qsizetype kLargestFile = 1024 * 1024;
  // Another writer holds the lock for one read and one write; a change is
  // refused when the lock stays taken this many seconds.
  static constexpr double kLockPatience = 5;

  // Waits for the lock on `clock`.
  explicit UserDefaults(QString file = defaultFile(), Clock& clock = PosixClock::continuous());
  // Changes still waiting for the lock end with Cancelled, unwritten.
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // $XDG_CONFIG_HOME/com.orvane.sendora.agent/defaults.json.
  static QString defaultFile();

  // What a defaults file's content holds: its values, or why it holds none.
  struct Content {
    QJsonObject values;
    std::optional<QString> fault;
  };
  static Content decode(const QByteArray& content);
  // The file content for `values`.
  static QByteArray encode(const QJsonObject& values);

  const QString& file() const { return file_; }
  // Why the file, when last read, could not be: one sentence naming it.
  // None when it was read or does not exist.
  const std::optional<QString>& fault() const { return fault_; }
  const QJsonObject& values() const { return values_; }
  QStringList keys() const { return values_.keys(); }
  // Undefined when the key is missing.
  QJsonValue value(const QString& key) const { return values_.value(key); }
  // Absent when the key is missing or holds another JSON type.
  std::optional<bool> boolean(const QString& key) const;

  // A change decided on the file's values as they are now: the values to
  // write, or why nothing may be written.
  using Change = std::function<std::variant<QJsonObject, QString>(const QJsonObject& current)>;

  enum class Outcome {
    written,
    // Nothing changed: the file cannot be read, another program holds it,
    // the result would be too large, or the change itself refused.
    refused,
    // The file could not be written; the values hold for this process.
    notWritten,
  };
  struct Update {
    Outcome outcome = Outcome::written;
    // Why, when refused: one sentence naming the file. Why, when not
    // written: a clause naming the file in the way, for the caller to say
    // what follows.
    QString reason;
  };

  // Once the changes asked for before have had their turn and the file's
  // lock is free, reads the file again and writes `change`'s values into
  // it, merged by key, all under the lock. The store's values are the
  // file's afterwards (with the change also when it could not be written).
  // A stop on `token` withdraws the change unless it has had its turn, so
  // that an asker who stopped waiting finds the file as the outcome would
  // have told.
  QCoro::Task<Update> update(Change change, std::stop_token token);
  // Values that hold for this process at once and are written behind
  // through update(). When they cannot be written they hold for this
  // process only, and the next write tries again.
  void setBoolean(const QString& key, bool value);
  void setValues(const QJsonObject& values);

 private:
  struct Queued {
    Change change;
    Completion<Update> outcome;
    // What holds for this process whatever the outcome.
    QJsonObject held;
    // Withdraws the change while it waits for its turn.
    std::stop_token withdrawal;
  };

  void enqueue(Queued queued);
  QCoro::Task<void> writeQueued(std::stop_token token);
  Update apply(const FileLock& lock, const Change& change);
  void read();
  QString lockFile() const;

  QString file_;
  Clock& clock_;
  QJsonObject values_;
  std::optional<QString> fault_;
  std::deque<Queued> queue_;
  TaskHandle writer_;
};

}  // namespace sendora
